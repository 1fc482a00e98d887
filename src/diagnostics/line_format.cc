#include "diagnostics/line_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_marks.h"

namespace diagnostics {

namespace {

constexpr std::array<std::string_view, 32> kTags = {
    "       ", " info  ", " debug ", " trace ", " warn  ", " ERROR ", "  +    ", "  -    ",
    " OSERR ", " EXC   ", " EXCOS ", " mem   ", " stack ", " fail  ", " SQL   ", " cache ",
    " res   ", " DB    ", " http  ", " clnt  ", " srvr  ", " call  ", " ret   ", " auth  ",
    " cust1 ", " cust2 ", " cust3 ", " cust4 ", " rotat ", " dddER ", " dddIN ", " mon   "};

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

// Room past the end of a text that CopySanitized may write over.
constexpr size_t kSlack = 8;

// The first `size` (below 8) bytes at `from` as the low bytes of a word, the
// others zero; reads no byte past them.
inline uint64_t LoadPartialWord(const char* from, size_t size) {
  if (size >= 4) {
    uint32_t low, high;
    std::memcpy(&low, from, 4);
    std::memcpy(&high, from + size - 4, 4);
    return low | uint64_t{high} << (8 * (size - 4));
  }
  if (size >= 2) {
    uint16_t low, high;
    std::memcpy(&low, from, 2);
    std::memcpy(&high, from + size - 2, 2);
    return low | uint64_t{high} << (8 * (size - 2));
  }
  return size == 0 ? 0 : static_cast<unsigned char>(from[0]);
}

// `word` with every byte below 32 made a blank, without a branch: the bytes'
// marks are exact (no borrow crosses a byte), so a mark spreads into a mask
// of its byte.
inline uint64_t SanitizedWord(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  namespace marks = base::byte_marks;
  const uint64_t below = ~(((word & kLow7) + marks::kEveryByte * (0x80 - 32)) | word) & marks::kHighBits;
  const uint64_t mask = (below >> 7) * 0xff;
  return (word & ~mask) | (mask & (marks::kEveryByte * ' '));
}

// Copies `size` bytes from `from` to `to`, every byte below 32 as a blank,
// eight at a time: the log's texts are short, and mostly hold no control
// character. Writes up to kSlack bytes past `to + size` (their values are
// undefined); returns `to + size`.
inline char* CopySanitized(char* to, const char* from, size_t size) {
  for (; size >= 8; size -= 8, to += 8, from += 8) {
    const uint64_t word = SanitizedWord(base::byte_marks::LoadWord(from));
    std::memcpy(to, &word, 8);
  }
  if (size != 0) {
    const uint64_t word = SanitizedWord(LoadPartialWord(from, size));
    std::memcpy(to, &word, 8);
  }
  return to + size;
}

void SanitizeInPlace(char* bytes, size_t size) {
  // Eight bytes are checked at a time and only a flagged group is looked
  // at byte by byte.
  namespace marks = base::byte_marks;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (marks::Below(marks::LoadWord(bytes + i), 32) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (static_cast<unsigned char>(bytes[k]) < 32) bytes[k] = ' ';
    }
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(bytes[i]) < 32) bytes[i] = ' ';
  }
}

// The index of the first '%' of `text` from `i` on, else its size.
inline size_t FindPercent(std::string_view text, size_t i) {
  namespace marks = base::byte_marks;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t found = marks::Equal(marks::LoadWord(text.data() + i), '%');
    if (found != 0) return i + static_cast<size_t>(__builtin_ctzll(found) / 8);
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '%') return i;
  }
  return text.size();
}

}  // namespace

void AppendSanitized(std::string& out, std::string_view text) {
  // Copied whole, then only looked at: most texts need no change, and
  // reading them back costs less than cleaning each word on the way.
  const size_t start = out.size();
  out.append(text);
  SanitizeInPlace(out.data() + start, text.size());
}

void AppendFormatSanitized(std::string& out, std::string_view format, std::initializer_list<std::string_view> args) {
  // Room for the longest the line can be, then one pass that copies the
  // format's pieces and the arguments into it, cleaning as it goes: the
  // lines of every request come through here.
  size_t bound = format.size();
  for (const std::string_view arg : args) bound += arg.size();
  const size_t start = out.size();
  out.resize(start + bound + kSlack);
  char* const begin = out.data() + start;
  char* at = begin;
  const std::string_view* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    // Past the last argument the rest of the format is text, its % too.
    const size_t percent = next == args.end() ? format.size() : FindPercent(format, i);
    at = CopySanitized(at, format.data() + i, percent - i);
    if (percent == format.size()) break;
    at = CopySanitized(at, next->data(), next->size());
    ++next;
    i = percent + 1;
  }
  out.resize(start + static_cast<size_t>(at - begin));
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
  if (count % 2 != 0) digits[15 - count++] = '0';
  out.append(digits + 16 - count, static_cast<size_t>(count));
}

}  // namespace diagnostics
