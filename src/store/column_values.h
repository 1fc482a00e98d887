// TColumnValues<T>: the values of one table column, in row order, kept in
// blocks of a fixed number of rows. Adding a row never moves the rows
// already there (an array would copy the whole column each time it
// doubled: tens of milliseconds for a column of millions of rows, under the
// table lock), and reaching row i is a shift, a mask and two loads.
//
// The first block starts at a few rows and doubles up to the full size, so
// that the rows of one reply (the PostgreSQL engine writes a row it read
// through these) cost a few values instead of a block per column.
//
// The subset of std::vector the rows use, plus InsertAt. Elements past
// size() in the last block exist, empty; removing rows empties them, so a
// text or a JSON value is freed with its row. Not thread-safe.
#ifndef VELMARIN_STORE_COLUMN_VALUES_H_
#define VELMARIN_STORE_COLUMN_VALUES_H_

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace store {

template <typename T>
class TColumnValues {
 public:
  static constexpr size_t kBlockShift = 12;
  static constexpr size_t kBlockRows = size_t{1} << kBlockShift;

  // Random access over the values, for the standard algorithms.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const TColumnValues* values, size_t at) : fValues(values), fAt(at) {}
    reference operator*() const { return (*fValues)[fAt]; }
    pointer operator->() const { return &(*fValues)[fAt]; }
    reference operator[](difference_type n) const { return (*fValues)[Offset(n)]; }
    const_iterator& operator++() { return ++fAt, *this; }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++fAt;
      return old;
    }
    const_iterator& operator--() { return --fAt, *this; }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --fAt;
      return old;
    }
    const_iterator& operator+=(difference_type n) { return fAt = Offset(n), *this; }
    const_iterator& operator-=(difference_type n) { return fAt = Offset(-n), *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.fAt) - static_cast<difference_type>(b.fAt);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.fAt == b.fAt; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.fAt <=> b.fAt; }

   private:
    size_t Offset(difference_type n) const { return static_cast<size_t>(static_cast<difference_type>(fAt) + n); }
    const TColumnValues* fValues = nullptr;
    size_t fAt = 0;
  };

  TColumnValues() = default;
  TColumnValues(TColumnValues&&) noexcept = default;
  TColumnValues& operator=(TColumnValues&&) noexcept = default;
  TColumnValues(const TColumnValues&) = delete;
  TColumnValues& operator=(const TColumnValues&) = delete;

  size_t size() const { return fSize; }
  bool empty() const { return fSize == 0; }
  T& operator[](size_t at) { return fBlocks[at >> kBlockShift][at & (kBlockRows - 1)]; }
  const T& operator[](size_t at) const { return fBlocks[at >> kBlockShift][at & (kBlockRows - 1)]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, fSize); }

  void push_back(T value) {
    if (fSize == fCapacity) Grow();
    (*this)[fSize++] = std::move(value);
  }
  void emplace_back() { push_back(T()); }
  // Inserts `value` before row `at` (at <= size()), moving the rows after
  // it one place on.
  void InsertAt(size_t at, T value) {
    push_back(T());
    for (size_t i = fSize - 1; i > at; --i) (*this)[i] = std::move((*this)[i - 1]);
    (*this)[at] = std::move(value);
  }
  // Keeps the first `size` rows (size <= size()).
  void Truncate(size_t size) {
    for (size_t i = size; i < fSize; ++i) (*this)[i] = T();
    fSize = size;
  }
  // Gives back the blocks no row uses.
  void shrink_to_fit() {
    if (fCapacity >= kBlockRows) {
      fBlocks.resize((fSize + kBlockRows - 1) / kBlockRows);
      fCapacity = fBlocks.size() * kBlockRows;
    } else if (fSize == 0) {
      fBlocks.clear();
      fCapacity = 0;
    }
    fBlocks.shrink_to_fit();
  }
  void swap(TColumnValues& other) noexcept {
    fBlocks.swap(other.fBlocks);
    std::swap(fSize, other.fSize);
    std::swap(fCapacity, other.fCapacity);
  }

 private:
  static constexpr size_t kFirstRows = 4;

  void Grow() {
    if (fCapacity >= kBlockRows) {
      fBlocks.push_back(std::make_unique<T[]>(kBlockRows));
      fCapacity += kBlockRows;
      return;
    }
    const size_t capacity = fCapacity == 0 ? kFirstRows : fCapacity * 2;
    std::unique_ptr<T[]> first = std::make_unique<T[]>(capacity);
    for (size_t i = 0; i < fSize; ++i) first[i] = std::move(fBlocks[0][i]);
    if (fBlocks.empty()) {
      fBlocks.push_back(std::move(first));
    } else {
      fBlocks[0] = std::move(first);
    }
    fCapacity = capacity;
  }

  std::vector<std::unique_ptr<T[]>> fBlocks;
  size_t fSize = 0;
  size_t fCapacity = 0;  // rows the blocks hold
};

}  // namespace store

#endif  // VELMARIN_STORE_COLUMN_VALUES_H_
