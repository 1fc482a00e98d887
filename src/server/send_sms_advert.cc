/*
 * Carries one SMS request from the HTTP body to the gateway and back into the result envelope.
 * DataValide fills the input and collects error messages, SendSMS builds the gateway body, posts
 * it and has the answer judged, and SendSMS_Advert turns the outcome into "ok" or "error". SendSMS
 * runs only after validation succeeds.
 */
#include "server/send_sms_advert.h"

#include "gateways/advert_request.h"
#include "rest/exceptions.h"
#include "server/advert_answer.h"

namespace server {

std::string_view CutToUtf16Units(std::string_view text, size_t units) {
  // `used` counts UTF-16 units and `i` counts bytes; `i` advances by whole characters, so the cut
  // never splits one.
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    size_t cost = 1;
    if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      cost = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
    }
    // A broken sequence counts byte by byte, as each byte is one character.
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        length = 1;
        cost = 1;
        break;
      }
    }
    // With 479 of 480 units used, a four-byte character costs 2 and would make 481, so the text
    // ends at 479.
    if (used + cost > units) break;
    used += cost;
    i += length;
  }
  return text.substr(0, i);
}

bool DataValide(const TRequestDocument& document, TResultObj& result, TAdvertInput& input) {
  // Must come first, because Read raises for this state. A non-empty array still raises below,
  // while an empty one gives the three messages.
  if (document.State() == TRequestDocument::TState::kNone) {
    result.AddError("Structura pachetului este invalida");
    return false;
  }
  // Every check runs, so a caller learns of all missing members at once;
  // each message keeps the blank after its closing quote that callers match.
  bool valid = true;
  input.fTelefon = GetStringValue(document.Read("Telefon"));
  if (input.fTelefon.empty()) {
    result.AddError("Nu ai trimis parametrul \"Telefon\" ");
    valid = false;
  }
  input.fAuthKey = GetStringValue(document.Read("AuthKey"));
  if (input.fAuthKey.empty()) {
    result.AddError("Nu ai trimis parametrul \"AuthKey\" ");
    valid = false;
  }
  // The cut is a view into a temporary string, so it is copied within this same expression. A
  // longer text is shortened without an error.
  input.fMesaj = std::string(CutToUtf16Units(GetStringValue(document.Read("Mesaj")), kAdvertMessageUnits));
  if (input.fMesaj.empty()) {
    result.AddError("Nu ai trimis parametrul \"Mesaj\" ");
    valid = false;
  }
  return valid;
}

bool SendSMS(const gateways::TAdvertGateway& gateway, const TAdvertInput& input, std::string& error_text) {
  std::string body;
  if (base::TStatus status = gateways::BuildAdvertBody(input.fTelefon, input.fMesaj, body); !status.IsOk()) {
    throw rest::TNamedException("EJSONException", "The SMS cannot be put into the gateway's JSON: " + status.Message());
  }
  gateways::THttpsResponse response;
  // A failed post leaves no answer to read, so the status message becomes the error text.
  if (base::TStatus status = gateway.Post(input.fAuthKey, std::move(body), response); !status.IsOk()) {
    error_text = "REST request failed: " + status.Message();
    return false;
  }
  return ReadAdvertAnswer(response, error_text);
}

void SendSMS_Advert(rest::TRestServerURIContext& ctxt, const gateways::TAdvertGateway& gateway) {
  TResultObj result;
  const TRequestDocument document = TRequestDocument::Parse(ctxt.Call.InBody);
  TAdvertInput input;
  if (!DataValide(document, result, input)) {
    result.result = "error";
  } else if (std::string error_text; SendSMS(gateway, input, error_text)) {
    result.result = "ok";
  } else {
    // Also an empty text: the caller then sees "erori":[""].
    result.result = "error";
    result.AddError(std::move(error_text));
  }
  ctxt.Returns(result.ToJson());
}

}  // namespace server
