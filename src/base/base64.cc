/*
 * Turns bytes into base64 text and back, using kAlphabet for writing and its inverse kDecode,
 * built at compile time, for reading. Both directions collect a group in a 24-bit value, as three
 * bytes or four sextets, and take it apart from the top. The two decoders share Sextet but treat
 * kInvalid differently: Base64Decode gives up, Base64DecodeGroups puts zero bits in its place.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

uint8_t Sextet(char c) { return kDecode[static_cast<uint8_t>(c)]; }

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // A single byte 0x4D gives the sextets 19 and 16, written "TQ==".
  if (rest > 0) {
    uint32_t v = src[i] << 16;
    if (rest == 2) v |= src[i + 1] << 8;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      uint8_t s;
      // An '=' anywhere else goes to Sextet, which finds it invalid, so "A=B=" is rejected at its
      // second character.
      if (c == '=' && last && k >= 4 - padding) {
        s = 0;
      } else {
        s = Sextet(c);
        if (s == kInvalid) return std::nullopt;
      }
      v = (v << 6) | s;
    }
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  // Each group pushed three bytes; "TQ==" became 4D 00 00 and loses the last two here.
  out.resize(out.size() - padding);
  return out;
}

std::string Base64DecodeGroups(std::string_view text) {
  size_t groups = text.size() / 4;
  std::string out;
  out.resize(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint8_t s = Sextet(text[g * 4 + k]);
      v = (v << 6) | (s == kInvalid ? 0 : s);
    }
    out[g * 3] = static_cast<char>(v >> 16);
    out[g * 3 + 1] = static_cast<char>((v >> 8) & 0xFF);
    out[g * 3 + 2] = static_cast<char>(v & 0xFF);
  }
  // At least one group means four characters and three bytes, so the lookups and both pop_back
  // calls stay in range.
  if (groups > 0) {
    size_t end = groups * 4;
    if (text[end - 1] == '=') {
      out.pop_back();
      if (text[end - 2] == '=') out.pop_back();
    }
  }
  return out;
}

}  // namespace base
