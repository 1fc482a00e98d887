#include "http/field_syntax.h"

#include <cstdint>
#include <cstring>

#include "base/byte_marks.h"

namespace http {

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool SplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value) {
  size_t i = 0;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  // Also refuses a leading blank (obs-fold) and a blank before the colon.
  if (i == 0 || i == line.size() || line[i] != ':') return false;
  name = line.substr(0, i);
  size_t begin = i + 1;
  size_t end = line.size();
  // Eight bytes at a time: a word with no byte below 0x20 and none equal to
  // 0x7F is all value bytes; any other word is checked byte by byte (HTAB
  // is below 0x20 and allowed).
  size_t j = begin;
  for (; j + 8 <= end; j += 8) {
    const uint64_t word = base::byte_marks::LoadWord(line.data() + j);
    if ((base::byte_marks::Below(word, 0x20) | base::byte_marks::Equal(word, 0x7F)) == 0) continue;
    for (size_t k = j; k < j + 8; ++k) {
      if (!IsFieldValueChar(line[k])) return false;
    }
  }
  for (; j < end; ++j) {
    if (!IsFieldValueChar(line[j])) return false;
  }
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  value = line.substr(begin, end - begin);
  return true;
}

bool TakeLine(std::string_view text, size_t& pos, bool bare_lf, std::string_view& line) {
  const size_t lf = text.find('\n', pos);
  line = text.substr(pos, lf - pos);
  pos = lf + 1;
  if (!bare_lf) {
    if (line.empty() || line.back() != '\r') return false;
    line.remove_suffix(1);
  }
  return std::memchr(line.data(), '\r', line.size()) == nullptr;
}

}  // namespace http
