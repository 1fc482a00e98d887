// The blocks of a column: values stay in row order and reachable by index
// however the column grew (the small first block doubling, then whole
// blocks), and shrinking or swapping keeps them.
#include "store/column_values.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

TEST(ColumnValuesTest, KeepsEveryValueAcrossTheFirstBlocksGrowthAndWholeBlocks) {
  constexpr size_t kBlock = TColumnValues<std::string>::kBlockRows;
  for (const size_t rows : {size_t{1}, size_t{4}, size_t{5}, size_t{33}, kBlock, kBlock + 1, 3 * kBlock + 7}) {
    SCOPED_TRACE(rows);
    TColumnValues<std::string> values;
    for (size_t i = 0; i < rows; ++i) values.push_back("v" + std::to_string(i));
    values.InsertAt(rows / 2, "inserted");
    ASSERT_EQ(values.size(), rows + 1);
    for (size_t i = 0; i <= rows; ++i) {
      const std::string expected = i == rows / 2 ? "inserted" : "v" + std::to_string(i < rows / 2 ? i : i - 1);
      ASSERT_EQ(values[i], expected) << i;
    }
    values.Truncate(rows / 3);
    values.shrink_to_fit();
    TColumnValues<std::string> other;
    other.swap(values);
    EXPECT_TRUE(values.empty());
    ASSERT_EQ(other.size(), rows / 3);
    // Growing again after the shrink reuses or remakes the blocks.
    for (size_t i = rows / 3; i < rows; ++i) other.push_back("w" + std::to_string(i));
    for (size_t i = 0; i < rows; ++i) {
      ASSERT_EQ(other[i], (i < rows / 3 ? "v" : "w") + std::to_string(i)) << i;
    }
    values.push_back("after the swap");
    EXPECT_EQ(values[0], "after the swap");
  }
}

}  // namespace
}  // namespace store
