/*
 * Translates between verb texts and TURIMethod through one table, whose positions are the enum
 * values.
 */
#include "rest/uri_method.h"

#include <array>

#include "base/text.h"

namespace rest {
namespace {

// Must keep the order and length of TURIMethod, because both functions cast between index and enum
// without a further check.
constexpr std::array<std::string_view, 29> kNames = {
    "",       "GET",        "POST",       "PUT",      "DELETE",    "HEAD",   "BEGIN", "END",    "ABORT",  "LOCK",
    "UNLOCK", "STATE",      "OPTIONS",    "PROPFIND", "PROPPATCH", "TRACE",  "COPY",  "MKCOL",  "MOVE",   "PURGE",
    "REPORT", "MKACTIVITY", "MKCALENDAR", "CHECKOUT", "MERGE",     "NOTIFY", "PATCH", "SEARCH", "CONNECT"};

// Length of "MKACTIVITY" and "MKCALENDAR"; a longer name in the table would need a larger value,
// or it could not be matched.
constexpr size_t kLongestVerb = 10;

}  // namespace

TURIMethod ToURIMethod(std::string_view verb) {
  if (verb.empty() || verb.size() > kLongestVerb) return TURIMethod::mNone;
  // The common verbs first: GET and POST are nearly all the traffic.
  if (verb == "GET") return TURIMethod::mGET;
  if (verb == "POST") return TURIMethod::mPOST;
  // Also catches other spellings of the two verbs above: "get" matches at 1, "patch" at 26.
  for (size_t i = 1; i < kNames.size(); ++i) {
    if (base::EqualsIgnoreCase(kNames[i], verb)) return static_cast<TURIMethod>(i);
  }
  return TURIMethod::mNone;
}

std::string_view MethodName(TURIMethod method) {
  size_t index = static_cast<size_t>(method);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

}  // namespace rest
