// Random and mutated input must never crash the reader, whatever it accepts
// must survive a write and a second read unchanged, and reading it in place
// must find what the tree holds.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "fuzz/json_view_agreement.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json {
namespace {

// Both tests build their own engine from this seed, so each run draws the same inputs and a
// failing one comes back on a rerun.
constexpr uint32_t kSeed = 20240611;
constexpr int kRandomInputs = 20000;
constexpr int kMutations = 20000;

// Checks the invariants that must hold for any input.
void Check(const std::string& text) {
  size_t consumed = 0;
  std::optional<TValue> value = ParseValue(text, &consumed);
  std::optional<size_t> skipped = SkipValue(text);
  // Both readers must give the same verdict and stop at the same byte. A failed ASSERT leaves only
  // Check, so the caller's loop goes on with the next input.
  ASSERT_EQ(value.has_value(), skipped.has_value()) << text;
  if (!value) return;
  ASSERT_EQ(consumed, *skipped) << text;
  const std::optional<TValueView> view = TValueView::Of(text);
  ASSERT_TRUE(view) << text;
  ASSERT_TRUE(ViewAgrees(*view, *value)) << text;
  ASSERT_LE(consumed, text.size());
  std::string written = ToJson(*value);
  std::optional<TValue> again = ParseValue(written);
  ASSERT_TRUE(again) << written;
  // The two written texts are compared, not the input, whose blanks or quoting the writer need not
  // keep.
  ASSERT_EQ(ToJson(*again), written);
}

TEST(ReaderFuzzTest, RandomBytes) {
  std::mt19937 random(kSeed);
  const std::string alphabet = "{}[]\"':,\\/-+.eE0123456789truefalsnlu \t\n\x01\x7f\x80\xC3\xA9\xFF";
  for (int i = 0; i < kRandomInputs; ++i) {
    std::string text(random() % 64, '\0');
    // Even rounds use arbitrary bytes; odd ones draw from JSON's own characters, which get further
    // into the reader.
    const bool anyByte = i % 2 == 0;
    for (char& c : text) c = anyByte ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    Check(text);
  }
}

TEST(ReaderFuzzTest, MutatedDocuments) {
  const std::string seeds[] = {
      R"({"Telefon":"0722","AuthKey":'k',Mesaj:"Salut \u0103\uD83D\uDE00","n":[1,-0,007,2.5e-3,{"m":null}]})",
      R"([{"RowID":1,"Name":"PostIt","Created":135769,"MetaData":{"a":[true,false]}},{"RowID":2}])",
      R"("\b\f\n\r\t\/\\\"")",
  };
  std::mt19937 random(kSeed);
  for (int i = 0; i < kMutations; ++i) {
    std::string text = seeds[i % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    // The loop ends once the text is empty, because the modulo below would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random());
          break;
        case 1:
          text.erase(at, 1 + random() % 8);
          break;
        case 2:
          // The modulus 10 is the length of this literal and must change with it.
          text.insert(at, 1, "{}[]\",:\\u'"[random() % 10]);
          break;
        default:
          // Cuts the text at the chosen byte; position 0 empties it.
          text.resize(at);
          break;
      }
    }
    Check(text);
  }
}

}  // namespace
}  // namespace json
