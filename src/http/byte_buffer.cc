/*
 * Keeps the unread bytes between fBegin and fEnd in one heap block. Append makes room only when
 * the back is too short, by sliding or by growing; Consume just moves the front.
 */
#include "http/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace http {

namespace {
constexpr size_t kInitialCapacity = 2048;
}  // namespace

void TByteBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (fCapacity - fEnd < bytes.size()) {
    const size_t unread = fEnd - fBegin;
    const size_t needed = unread + bytes.size();
    if (needed <= fCapacity && unread <= fCapacity / 2) {
      // Enough room once the consumed front is reclaimed, and little to move.
      std::memmove(fData.get(), fData.get() + fBegin, unread);
    } else {
      // Starting from at least 2048 keeps the doubling from looping for ever at capacity 0. For
      // 5000 bytes needed it goes 2048, 4096, 8192.
      size_t capacity = std::max(kInitialCapacity, fCapacity);
      while (capacity < needed) capacity *= 2;
      auto data = std::make_unique_for_overwrite<char[]>(capacity);
      if (unread > 0) std::memcpy(data.get(), fData.get() + fBegin, unread);
      fData = std::move(data);
      fCapacity = capacity;
    }
    fBegin = 0;
    fEnd = unread;
  }
  std::memcpy(fData.get() + fEnd, bytes.data(), bytes.size());
  fEnd += bytes.size();
}

void TByteBuffer::Consume(size_t count) {
  fBegin += count;
  // Rewinding an emptied buffer gives the next Append the whole block without a move.
  if (fBegin >= fEnd) fBegin = fEnd = 0;
}

void TByteBuffer::ReleaseIfEmpty() {
  if (fBegin != fEnd) return;
  fData.reset();
  fBegin = fEnd = fCapacity = 0;
}

}  // namespace http
