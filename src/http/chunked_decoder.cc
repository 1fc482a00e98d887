/*
 * Decodes a chunked body as a state machine that can stop at any byte and resume on the next call.
 * Feed loops over the steps: a size line sets the bytes left, data is copied until none are left,
 * an empty line closes the chunk, and a zero size leads to the trailer. Data is taken as it comes,
 * but a line is used only once its LF is there, so the caller must present unconsumed bytes again
 * in front of the new ones.
 */
#include "http/chunked_decoder.h"

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "http/constants.h"
#include "http/field_syntax.h"

namespace http {

namespace {

void SkipBlanks(std::string_view line, size_t& i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
}

// token / quoted-string at `i`.
bool SkipExtensionValue(std::string_view line, size_t& i) {
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        // A backslash takes the next byte with it, so \" does not end the string; a backslash as
        // the last byte has nothing to escape and is refused.
        if (++i == line.size() || !IsFieldValueChar(line[i])) return false;
      } else if (!IsQuotedTextChar(c)) {
        return false;
      }
    }
    return false;  // unterminated
  }
  const size_t begin = i;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  return i > begin;
}

// Parses `1*HEXDIG *( BWS ";" BWS name [ BWS "=" BWS value ] )`, line end removed.
bool ParseSizeLine(std::string_view line, uint64_t& size) {
  size_t i = 0;
  uint64_t value = 0;
  for (; i < line.size(); ++i) {
    const int digit = base::HexDigitValue(line[i]);
    if (digit < 0) break;
    // A value above this already uses its top four bits, which another digit would shift out:
    // sixteen F digits pass, a seventeenth is refused. "1A" gives 1 * 16 + 10 = 26.
    if (value > (UINT64_MAX >> 4)) return false;  // would overflow
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  if (i == 0) return false;
  while (i < line.size()) {
    SkipBlanks(line, i);
    if (i == line.size() || line[i] != ';') return false;
    ++i;
    SkipBlanks(line, i);
    const size_t name = i;
    while (i < line.size() && IsTokenChar(line[i])) ++i;
    if (i == name) return false;
    // Looks past blanks without moving `i`: they belong here only if "=" follows. Otherwise the
    // next round skips them and demands a ";", so blanks at the end of the line are refused.
    size_t after = i;
    SkipBlanks(line, after);
    if (after < line.size() && line[after] == '=') {
      i = after + 1;
      SkipBlanks(line, i);
      if (!SkipExtensionValue(line, i)) return false;
    }
  }
  size = value;
  return true;
}

}  // namespace

TParseState TChunkedDecoder::Feed(std::string_view input, uint64_t max_body, std::string& body, size_t& consumed,
                                  int& error_status) {
  size_t pos = 0;
  auto fail = [&](int status) {
    consumed = pos;
    error_status = status;
    return TParseState::kError;
  };
  while (true) {
    if (fStep == TStep::kData) {
      // The minimum is taken in 64 bits, so the result fits size_t even where a chunk size would
      // not.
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
    const size_t limit = fStep != TStep::kTrailer            ? kMaxChunkLineBytes
                         : fTrailerBytes >= kMaxTrailerBytes ? 0
                                                             : kMaxTrailerBytes - fTrailerBytes;
    // Without an LF the pending bytes are measured too, so an endless line fails instead of being
    // buffered forever.
    if (lf == std::string_view::npos) {
      if (input.size() - pos > limit) return fail(400);
      break;
    }
    if (lf - pos > limit) return fail(400);
    std::string_view line;
    const size_t line_bytes = lf + 1 - pos;
    if (!TakeLine(input, pos, fBareLf, line)) return fail(400);
    switch (fStep) {
      case TStep::kSize: {
        uint64_t size = 0;
        if (!ParseSizeLine(line, size)) return fail(400);
        if (size == 0) {
          fStep = TStep::kTrailer;
        } else {
          // The first test keeps the sum from wrapping. `body` must hold what earlier calls
          // appended: with 6 bytes there and a limit of 10, a chunk of 5 gets 413.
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
        {
          std::string_view name;
          std::string_view value;
          if (!SplitFieldLine(line, name, value)) return fail(400);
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
