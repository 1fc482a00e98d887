// SendSMS_Advert: checks Telefon, AuthKey and Mesaj, sends one SMS through
// the JSON gateway and answers the result envelope with status 200, also
// when the gateway refused or could not be reached (the reason is the one
// entry of "erori"). A body that cannot be put into the gateway's JSON (a
// text ending with a backslash, ...) raises instead: the caller gets the
// error reply and nothing is sent. Thread-safe: each call owns everything
// it creates.
#ifndef VELMARIN_SERVER_SEND_SMS_ADVERT_H_
#define VELMARIN_SERVER_SEND_SMS_ADVERT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "gateways/advert_gateway.h"
#include "rest/uri_context.h"
#include "server/request_document.h"
#include "server/result_obj.h"

namespace server {

// The gateway takes at most this many UTF-16 code units of text.
inline constexpr size_t kAdvertMessageUnits = 480;

struct TAdvertInput {
  std::string fTelefon;
  std::string fAuthKey;
  std::string fMesaj;
};

// The longest prefix of the UTF-8 `text` that fits in `units` UTF-16 code
// units; a character outside the Basic Multilingual Plane counts as two,
// and one that would be cut in half is left out whole.
std::string_view CutToUtf16Units(std::string_view text, size_t units);

// Validation: appends the messages for an unreadable body or each missing
// member, in the order Telefon, AuthKey, Mesaj; true when none was added.
bool DataValide(const TRequestDocument& document, TResultObj& result, TAdvertInput& input);

// The gateway call: true when the gateway took the message; otherwise false
// with `error_text`. Raises when the body cannot be built.
bool SendSMS(const gateways::TAdvertGateway& gateway, const TAdvertInput& input, std::string& error_text);

// The service.
void SendSMS_Advert(rest::TRestServerURIContext& ctxt, const gateways::TAdvertGateway& gateway);

}  // namespace server

#endif  // VELMARIN_SERVER_SEND_SMS_ADVERT_H_
