// What the log may not hold: the values of secret-named members in logged
// bodies and the credentials inside environment values, written as "***".
//
// A name may hold a secret when it contains KEY, TOKEN, SECRET, PASS, AUTH
// or CREDENTIAL (any case). Bodies are read as JSON text, tolerating a body
// cut short for the log or one that is no JSON at all (nothing is masked
// then, and nothing breaks). Both the member form ({"AuthKey":"k"}) and the
// column form of table lists ({"fieldCount":N,"values":[N names, rows...]})
// are masked. A body where no mark's first letters and no escape stand
// (most replies) costs one vector scan; one without a secret-named member
// costs one more pass at most, and no copy. Pure functions, thread-safe.
#ifndef VELMARIN_DIAGNOSTICS_SECRET_MASK_H_
#define VELMARIN_DIAGNOSTICS_SECRET_MASK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "diagnostics/log_interface.h"

namespace diagnostics {

// True when a variable, member or parameter of this name may hold a secret.
bool IsSecretName(std::string_view name);

// `json` with the value of every secret-named member (whatever its kind)
// written as "***". Returns `json` itself, without a copy, when nothing is
// masked; otherwise the text is built in `storage`.
std::string_view MaskSecretFields(std::string_view json, std::string& storage);

// Appends `value` with the credentials it holds masked: the password of a
// URL's user information (scheme://user:***@host) and the value of a
// secret-named key in a connection string ("password=***", "pwd=***",
// separated by blanks, ';' or '&', quoted values whole).
void AppendMaskedCredentials(std::string& out, std::string_view value);

// As LogTruncated, with the body's secret members masked (the cut comes
// first, so that a large body is not scanned whole).
void LogBody(TLogLevel level, std::string_view body, size_t max_length);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_SECRET_MASK_H_
