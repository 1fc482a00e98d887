#include "diagnostics/line_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_marks.h"

namespace diagnostics {

namespace {

// Indexed by the numeric value of the level, so the order must follow the TLogLevel enumeration.
// The blank first tag also serves values past the table.
constexpr std::array<std::string_view, 32> kTags = {
    "       ", " info  ", " debug ", " trace ", " warn  ", " ERROR ", "  +    ", "  -    ",
    " OSERR ", " EXC   ", " EXCOS ", " mem   ", " stack ", " fail  ", " SQL   ", " cache ",
    " res   ", " DB    ", " http  ", " clnt  ", " srvr  ", " call  ", " ret   ", " auth  ",
    " cust1 ", " cust2 ", " cust3 ", " cust4 ", " rotat ", " dddER ", " dddIN ", " mon   "};

// Fills from the right, so short values get leading zeros and digits beyond `width` are lost: at
// width 2, 7 gives "07" and 123 gives "23". `width` must not exceed the ten characters of the
// array.
void AppendDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

std::string_view LevelTag(TLogLevel level) {
  const size_t index = static_cast<size_t>(level);
  return index < kTags.size() ? kTags[index] : kTags[0];
}

bool HasStackTrace(TLogLevel level) {
  switch (level) {
    case TLogLevel::sllError:
    case TLogLevel::sllLastError:
    case TLogLevel::sllException:
    case TLogLevel::sllExceptionOS:
    case TLogLevel::sllStackTrace:
    case TLogLevel::sllFail:
    case TLogLevel::sllDDDError:
      return true;
    default:
      return false;
  }
}

void AppendStamp(std::string& out, const timespec& utc) {
  tm parts{};
  gmtime_r(&utc.tv_sec, &parts);
  AppendDigits(out, static_cast<unsigned>(parts.tm_year + 1900), 4);
  AppendDigits(out, static_cast<unsigned>(parts.tm_mon + 1), 2);
  AppendDigits(out, static_cast<unsigned>(parts.tm_mday), 2);
  out += ' ';
  AppendDigits(out, static_cast<unsigned>(parts.tm_hour), 2);
  AppendDigits(out, static_cast<unsigned>(parts.tm_min), 2);
  AppendDigits(out, static_cast<unsigned>(parts.tm_sec), 2);
  // Integer division twice: 250000000 ns is 250 ms, written as 15.
  AppendDigits(out, static_cast<unsigned>(utc.tv_nsec / 1000000 / 16), 2);
}

void AppendThreadChars(std::string& out, uint32_t thread_number) {
  char chars[kThreadCharsLength];
  WriteThreadChars(chars, thread_number);
  out.append(chars, kThreadCharsLength);
}

void AppendElapsed(std::string& out, uint64_t microseconds) {
  // Every request's leave line ends with this: written in place.
  const auto put = [](char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  const size_t start = out.size();
  out.resize(start + 10);
  char* const text = out.data() + start;
  put(text, static_cast<unsigned>(std::min<uint64_t>(microseconds / 1000000, 99)), 2);
  text[2] = '.';
  put(text + 3, static_cast<unsigned>(microseconds / 1000 % 1000), 3);
  text[6] = '.';
  put(text + 7, static_cast<unsigned>(microseconds % 1000), 3);
}

namespace {

void SanitizeInPlace(char* bytes, size_t size) {
  // Most texts hold no control character at all, so eight bytes are
  // checked at a time and only a flagged group is looked at byte by byte;
  // the last group is the text's last eight bytes, read again in part.
  const auto clean = [](char* group, size_t count) {
    if (base::byte_marks::Below(base::byte_marks::LoadWord(group), 32) == 0) return;
    for (size_t k = 0; k < count; ++k) {
      if (static_cast<unsigned char>(group[k]) < 32) group[k] = ' ';
    }
  };
  if (size < 8) {
    for (size_t i = 0; i < size; ++i) {
      if (static_cast<unsigned char>(bytes[i]) < 32) bytes[i] = ' ';
    }
    return;
  }
  size_t i = 0;
  for (; i + 8 <= size; i += 8) clean(bytes + i, 8);
  if (i != size) clean(bytes + size - 8, 8);
}

// Copies `size` bytes without a call: the arguments of a line are a few
// bytes each, where a call to memcpy costs more than the copy. An empty
// view (which may hold no pointer at all) is not read.
inline char* CopyShortText(char* to, const char* from, size_t size) {
  if (size >= 8) {
    for (size_t i = 0; i + 8 <= size; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    uint32_t low, high;
    std::memcpy(&low, from, 4);
    std::memcpy(&high, from + size - 4, 4);
    std::memcpy(to, &low, 4);
    std::memcpy(to + size - 4, &high, 4);
  } else if (size >= 2) {
    uint16_t low, high;
    std::memcpy(&low, from, 2);
    std::memcpy(&high, from + size - 2, 2);
    std::memcpy(to, &low, 2);
    std::memcpy(to + size - 2, &high, 2);
  } else if (size == 1) {
    *to = *from;
  }
  return to + size;
}

}  // namespace

void AppendSanitized(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.append(text);
  SanitizeInPlace(out.data() + start, text.size());
}

void AppendFormatSanitized(std::string& out, std::string_view format, std::initializer_list<std::string_view> args) {
  // Room for the longest the line can be, then one pass over the format
  // that copies its bytes and the arguments into it, and one pass that
  // cleans the whole text: the lines of every request come through here.
  // (Cleaning each piece as it is copied, a word at a time, measured
  // slower in the server: more branches on the pieces' sizes.)
  size_t bound = format.size();
  for (const std::string_view arg : args) bound += arg.size();
  const size_t start = out.size();
  out.resize(start + bound);
  char* const begin = out.data() + start;
  char* at = begin;
  const std::string_view* next = args.begin();
  for (const char c : format) {
    if (c != '%' || next == args.end()) {
      *at++ = c;
      continue;
    }
    at = CopyShortText(at, next->data(), next->size());
    ++next;
  }
  const size_t size = static_cast<size_t>(at - begin);
  SanitizeInPlace(begin, size);
  out.resize(start + size);
}

void AppendTruncated(std::string& out, std::string_view text, size_t max_length) {
  if (text.size() <= max_length) {
    AppendSanitized(out, text);
    return;
  }
  AppendSanitized(out, text.substr(0, max_length));
  out += "... (truncated) length=";
  out += std::to_string(text.size());
}

void AppendHex(std::string& out, uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[16];
  int count = 0;
  do {
    digits[15 - count++] = kHex[value & 15];
    value >>= 4;
  } while (value != 0);
  // Sixteen digits is an even count, so the padding zero always finds room in the array.
  if (count % 2 != 0) digits[15 - count++] = '0';
  out.append(digits + 16 - count, static_cast<size_t>(count));
}

}  // namespace diagnostics
