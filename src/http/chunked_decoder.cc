#include "http/chunked_decoder.h"

#include <algorithm>

#include "http/constants.h"

namespace http {

namespace {

constexpr int kMaxChunkSizeDigits = 15;  // 2^60: far above any body limit

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "<hex>[;ext...]" (CR already removed).
bool ParseSizeLine(std::string_view line, uint64_t& size) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < line.size() && HexValue(line[i]) >= 0) {
    if (i >= static_cast<size_t>(kMaxChunkSizeDigits)) return false;
    value = value * 16 + static_cast<uint64_t>(HexValue(line[i]));
    ++i;
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return false;
  size = value;
  return true;
}

}  // namespace

TParseState TChunkedDecoder::Feed(std::string_view input, uint64_t max_body, std::string& body,
                                  size_t& consumed, int& error_status) {
  size_t pos = 0;
  auto fail = [&](int status) {
    consumed = pos;
    error_status = status;
    return TParseState::kError;
  };
  while (true) {
    if (fStep == TStep::kData) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(fRemaining, input.size() - pos));
      body.append(input.substr(pos, take));
      pos += take;
      fRemaining -= take;
      if (fRemaining > 0) break;
      fStep = TStep::kDataEnd;
      continue;
    }
    // The other steps read one line at a time.
    const size_t lf = input.find('\n', pos);
    const size_t limit = fStep != TStep::kTrailer             ? kMaxChunkLineBytes
                         : fTrailerBytes >= kMaxTrailerBytes ? 0
                                                             : kMaxTrailerBytes - fTrailerBytes;
    if (lf == std::string_view::npos) {
      if (input.size() - pos > limit) return fail(400);
      break;
    }
    if (lf - pos > limit) return fail(400);
    std::string_view line = input.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t line_bytes = lf + 1 - pos;
    pos = lf + 1;
    switch (fStep) {
      case TStep::kSize: {
        uint64_t size = 0;
        if (!ParseSizeLine(line, size)) return fail(400);
        if (size == 0) {
          fStep = TStep::kTrailer;
        } else {
          if (size > max_body || body.size() + size > max_body) return fail(413);
          fRemaining = size;
          fStep = TStep::kData;
        }
        break;
      }
      case TStep::kDataEnd:
        if (!line.empty()) return fail(400);
        fStep = TStep::kSize;
        break;
      case TStep::kTrailer:
        if (line.empty()) {
          consumed = pos;
          return TParseState::kComplete;
        }
        fTrailerBytes += line_bytes;
        break;
      case TStep::kData:
        break;
    }
  }
  consumed = pos;
  return TParseState::kIncomplete;
}

}  // namespace http
