// The byte classes of HTTP/1.1 message syntax that the request parser and
// the chunked decoder share: tokens, field lines, line ends. Checked
// before anything interprets a line, so that every reader of the same bytes
// frames them the same way.
//
// Pure functions; thread-safe.
#ifndef VELMARIN_HTTP_FIELD_SYNTAX_H_
#define VELMARIN_HTTP_FIELD_SYNTAX_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace http {

namespace syntax_detail {

// Bit 1: tchar. Bit 2: allowed in a field value (HTAB, SP, VCHAR, obs-text).
// Bit 4: qdtext of a quoted string. Bit 8: may appear in a Host value (a
// registered name, an IPv4 address or a bracketed IP literal, and a port).
constexpr std::array<unsigned char, 256> BuildClasses() {
  std::array<unsigned char, 256> classes{};
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool token = alnum || kTokenSymbols.find(static_cast<char>(c)) != std::string_view::npos;
    const bool value = c == '\t' || (c >= 0x20 && c != 0x7f);
    const bool quoted =
        c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c <= 0x7e) || c >= 0x80;
    const bool host =
        alnum || std::string_view("-._~%!$&'()*+,;=:[]").find(static_cast<char>(c)) != std::string_view::npos;
    classes[static_cast<size_t>(c)] =
        static_cast<unsigned char>((token ? 1 : 0) | (value ? 2 : 0) | (quoted ? 4 : 0) | (host ? 8 : 0));
  }
  return classes;
}

inline constexpr std::array<unsigned char, 256> kClasses = BuildClasses();

}  // namespace syntax_detail

inline bool IsTokenChar(char c) { return (syntax_detail::kClasses[static_cast<unsigned char>(c)] & 1) != 0; }
inline bool IsFieldValueChar(char c) { return (syntax_detail::kClasses[static_cast<unsigned char>(c)] & 2) != 0; }
inline bool IsQuotedTextChar(char c) { return (syntax_detail::kClasses[static_cast<unsigned char>(c)] & 4) != 0; }
inline bool IsHostChar(char c) { return (syntax_detail::kClasses[static_cast<unsigned char>(c)] & 8) != 0; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether `text` is a non-empty token.
bool IsToken(std::string_view text);

// Splits one field line (its line end already removed) into name and value
// (blanks around the value removed). False when the line is no valid field
// line: an empty name, a byte outside a token before the colon (a blank
// included), a leading blank (obs-fold), or a value byte that is a control
// byte other than HTAB (NUL, CR, LF, DEL ...).
bool SplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value);

// Takes the next line from `text` at `pos` up to its LF and removes the
// line end: CR LF when `bare_lf` is false, a lone LF when it is true. False
// when the line end is not of that kind or a CR appears anywhere else in the
// line; npos-free: the caller makes sure an LF follows `pos`.
bool TakeLine(std::string_view text, size_t& pos, bool bare_lf, std::string_view& line);

}  // namespace http

#endif  // VELMARIN_HTTP_FIELD_SYNTAX_H_
