// SendSMS_Orange: sends one SMS through the SOAP gateway on the caller's
// own account. DataValide checks the five inputs (UserName, Sender,
// Telefon, AuthKey, Mesaj, in this order, each missing one adding its
// message); SendSMS calls sendSmsAuthKey and then, whatever happened,
// closeSession with an empty session id. A failed send becomes the one
// entry of the envelope's "erori"; a failed closeSession after a failed send
// escapes as ESoapCallError, so the caller gets the error reply with its
// message, and after a successful send it is logged as a warning only.
//
// Stateless: every call builds its own SOAP client (one connection for
// both calls) and releases it before the reply. Thread-safe.
#ifndef VELMARIN_SERVER_SEND_SMS_ORANGE_H_
#define VELMARIN_SERVER_SEND_SMS_ORANGE_H_

#include <functional>
#include <memory>
#include <string>

#include "gateways/soap_invoker.h"
#include "rest/exceptions.h"
#include "rest/uri_context.h"
#include "server/request_document.h"
#include "server/result_obj.h"

namespace server {

// A SOAP call whose failure the service does not catch (closeSession).
class ESoapCallError : public rest::TNamedException {
 public:
  explicit ESoapCallError(const std::string& message) : rest::TNamedException("ESoapCallError", message) {}
};

// The per-call values of one request.
struct TOrangeRequest {
  std::string UserName, Sender, Telefon, AuthKey, Mesaj;
};

// Fills `request` from `doc` and appends one message to `result` per
// missing value ("Structura pachetului este invalida" alone when the body
// did not parse). True when nothing is missing. Raises EDocumentError for
// a non-empty array body.
bool DataValide(const TRequestDocument& doc, TOrangeRequest& request, TResultObj& result);

// Makes the SOAP client of one call (a new connection each time).
using TSoapClientFactory = std::function<std::unique_ptr<gateways::TSoapInvoker>()>;

// sendSmsAuthKey then closeSession(""). True when the send succeeded;
// otherwise `error` holds the send's failure message. Raises ESoapCallError
// when both fail (closeSession's message).
bool SendSMS(const TOrangeRequest& request, gateways::TSoapInvoker& client, std::string& error);

// The service.
void SendSMS_Orange(rest::TRestServerURIContext& ctxt, const TSoapClientFactory& make_client);

}  // namespace server

#endif  // VELMARIN_SERVER_SEND_SMS_ORANGE_H_
