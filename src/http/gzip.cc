#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace http {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // deflate window, gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr size_t kInflateStep = 64 * 1024;

// Owns one zlib stream; ends it on every path.
class TDeflateStream {
 public:
  bool Init() {
    fReady = deflateInit2(&fStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
    return fReady;
  }
  ~TDeflateStream() {
    if (fReady) deflateEnd(&fStream);
  }
  z_stream& Stream() { return fStream; }

 private:
  z_stream fStream{};
  bool fReady = false;
};

class TInflateStream {
 public:
  bool Init() {
    fReady = inflateInit2(&fStream, kGzipWindowBits) == Z_OK;
    return fReady;
  }
  ~TInflateStream() {
    if (fReady) inflateEnd(&fStream);
  }
  z_stream& Stream() { return fStream; }

 private:
  z_stream fStream{};
  bool fReady = false;
};

Bytef* InputBytes(std::string_view input) {
  // zlib never writes through next_in; its API just predates const.
  return reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
}

// Room for `size` bytes in `out`, doubling but never past `bound`: the
// string's own growth would double even a reserve, and hold twice the
// limit for a bomb.
void Grow(std::string& out, size_t size, uint64_t bound) {
  if (out.capacity() >= size) return;
  std::string bigger;
  bigger.reserve(
      static_cast<size_t>(std::min<uint64_t>(bound, std::max<uint64_t>(2 * uint64_t{out.capacity()}, size))));
  bigger.append(out);
  out.swap(bigger);
}

}  // namespace

base::TStatus GzipCompress(std::string_view input, std::string& out) {
  out.clear();
  TDeflateStream deflater;
  if (!deflater.Init()) return base::TStatus::IoError("gzip: deflateInit2 failed");
  z_stream& stream = deflater.Stream();
  out.resize(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = InputBytes(input);
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound guarantees room for the whole stream in one call.
  if (input.size() > UINT_MAX || deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    out.clear();
    return base::TStatus::IoError("gzip: deflate failed");
  }
  out.resize(stream.total_out);
  return base::TStatus::Ok();
}

base::TStatus GzipDecompress(std::string_view input, uint64_t max_output, std::string& out) {
  out.clear();
  TInflateStream inflater;
  if (!inflater.Init()) return base::TStatus::IoError("gzip: inflateInit2 failed");
  z_stream& stream = inflater.Stream();
  stream.next_in = InputBytes(input);
  size_t input_left = input.size();
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      if (input_left == 0) return base::TStatus::Invalid("gzip: truncated stream");
      stream.avail_in = static_cast<uInt>(std::min<size_t>(input_left, UINT_MAX));
      input_left -= stream.avail_in;
    }
    const size_t used = out.size();
    // Never grow past one byte over the limit: that byte proves the excess.
    const uint64_t room = max_output + 1 - std::min<uint64_t>(used, max_output + 1);
    if (room == 0) return base::TStatus::TooLarge("gzip: inflated body exceeds the limit");
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kInflateStep, room));
    Grow(out, used + step, max_output + 1);
    out.resize(used + step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(step);
    result = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + step - stream.avail_out);
    if (result != Z_OK && result != Z_STREAM_END) {
      if (result == Z_BUF_ERROR && stream.avail_out > 0 && stream.avail_in == 0 && input_left == 0) {
        return base::TStatus::Invalid("gzip: truncated stream");
      }
      if (result != Z_BUF_ERROR) return base::TStatus::Invalid("gzip: damaged stream");
    }
  }
  if (out.size() > max_output) return base::TStatus::TooLarge("gzip: inflated body exceeds the limit");
  return base::TStatus::Ok();
}

}  // namespace http
