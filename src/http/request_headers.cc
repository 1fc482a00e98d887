/*
 * Keeps one request's header lines in a single string and answers lookups in one of two modes.
 * After Assign, field positions index that string and the client's address is held apart; after
 * assignment from text there are no fields and lookups scan the block. Views from Name and Value
 * point into the string, so they hold only until it is next changed.
 */
#include "http/request_headers.h"

#include <utility>

#include "base/text.h"
#include "http/header_value.h"
#include "http/request_head.h"

namespace http {

namespace {

constexpr std::string_view kRemoteIPName = "RemoteIP";

}  // namespace

void TRequestHeaders::Assign(const THttpRequestHead& head, std::span<const THeaderField> fields,
                             std::string_view remote_ip) {
  fLines.clear();
  AppendHeaderLines(head, fLines);
  // The positions count from the start of fLines, so `fields` must come from parsing this same
  // `head`.
  fFields.assign(fields.begin(), fields.end());
  fRemoteIP.assign(remote_ip);
  fGivenAsText = false;
  // fText may still hold the previous request's block; this flag makes the next Text() overwrite
  // it.
  fTextBuilt = false;
}

TRequestHeaders& TRequestHeaders::operator=(std::string_view text) {
  fLines.assign(text);
  fFields.clear();
  fRemoteIP.clear();
  fGivenAsText = true;
  fTextBuilt = false;
  return *this;
}

// Leaves an empty block in text mode, so Text() then gives an empty string, not a lone RemoteIP
// line.
void TRequestHeaders::Clear() { *this = std::string_view(); }

void TRequestHeaders::swap(TRequestHeaders& other) noexcept {
  fLines.swap(other.fLines);
  fFields.swap(other.fFields);
  fRemoteIP.swap(other.fRemoteIP);
  std::swap(fGivenAsText, other.fGivenAsText);
  std::swap(fTextBuilt, other.fTextBuilt);
  fText.swap(other.fText);
}

std::string_view TRequestHeaders::Name(size_t index) const {
  const THeaderField& field = fFields[index];
  return std::string_view(fLines).substr(field.fNameAt, field.fNameSize);
}

std::string_view TRequestHeaders::Value(size_t index) const {
  const THeaderField& field = fFields[index];
  return std::string_view(fLines).substr(field.fValueAt, field.fValueSize);
}

std::string_view TRequestHeaders::Find(std::string_view name) const {
  if (fGivenAsText) return FindHeaderValue(fLines, name);
  for (size_t i = 0; i < fFields.size(); ++i) {
    if (fFields[i].fNameSize == name.size() && base::EqualsIgnoreCase(Name(i), name)) return Value(i);
  }
  return base::EqualsIgnoreCase(name, kRemoteIPName) ? std::string_view(fRemoteIP) : std::string_view();
}

std::string_view TRequestHeaders::RemoteIP() const {
  if (!fGivenAsText) return fRemoteIP;
  // The transport's line comes last: a line of that name that the client
  // sent itself comes earlier and is not taken for it.
  std::string_view head = fLines;
  // Without this cut, rfind would stop at the block's own final LF and leave an empty last line.
  // "A: 1\r\nRemoteIP: x\r\n" becomes "A: 1\r\nRemoteIP: x", whose last LF precedes "RemoteIP: x".
  if (head.ends_with("\r\n")) head.remove_suffix(2);
  const size_t lf = head.rfind('\n');
  const std::string_view last = lf == std::string_view::npos ? head : head.substr(lf + 1);
  return FindHeaderValue(last, kRemoteIPName);
}

const std::string& TRequestHeaders::Text() const {
  if (fGivenAsText) return fLines;
  if (!fTextBuilt) {
    fText.assign(fLines);
    fText.append("RemoteIP: ");
    fText.append(fRemoteIP);
    fText.append("\r\n");
    fTextBuilt = true;
  }
  return fText;
}

}  // namespace http
