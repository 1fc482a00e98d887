// TByteBuffer: a growable byte queue for socket input. Bytes are appended
// at the back and consumed from the front without moving the rest; the
// unread part is compacted only when more room is needed, so a keep-alive
// connection parses request after request with no copying and no
// allocation once the buffer has grown to its working size.
//
// Thread-compatible: one owner at a time. Not copyable.
#ifndef VELMARIN_HTTP_BYTE_BUFFER_H_
#define VELMARIN_HTTP_BYTE_BUFFER_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace http {

class TByteBuffer {
 public:
  TByteBuffer() = default;
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;

  // The unread bytes; valid until the next non-const call.
  std::string_view View() const { return {fData.get() + fBegin, fEnd - fBegin}; }
  size_t Size() const { return fEnd - fBegin; }
  bool Empty() const { return fEnd == fBegin; }

  void Append(std::string_view bytes);
  // Drops the first `count` unread bytes (count <= Size()).
  void Consume(size_t count);
  void Clear() { fBegin = fEnd = 0; }
  // Frees the storage when it is empty, so an idle owner holds no memory.
  void ReleaseIfEmpty();

 private:
  std::unique_ptr<char[]> fData;
  size_t fBegin = 0;
  size_t fEnd = 0;
  size_t fCapacity = 0;
};

}  // namespace http

#endif  // VELMARIN_HTTP_BYTE_BUFFER_H_
