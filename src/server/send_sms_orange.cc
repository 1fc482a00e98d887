#include "server/send_sms_orange.h"

#include "diagnostics/log_interface.h"
#include "gateways/sms_service_port.h"
#include "gateways/xsd_date_time.h"
#include "ops/ops_counters.h"

namespace server {

bool DataValide(const TRequestDocument& doc, TOrangeRequest& request, TResultObj& result) {
  if (doc.State() == TRequestDocument::TState::kNone) {
    result.AddError("Structura pachetului este invalida");
    return false;
  }
  struct TField {
    const char* fName;
    std::string* fValue;
  };
  const TField fields[] = {
      {"UserName", &request.UserName}, {"Sender", &request.Sender}, {"Telefon", &request.Telefon},
      {"AuthKey", &request.AuthKey},   {"Mesaj", &request.Mesaj},
  };
  bool valid = true;
  for (const TField& field : fields) {
    *field.fValue = GetStringValue(doc.Read(field.fName));
    if (field.fValue->empty()) {
      result.AddError(std::string("Nu ai trimis parametrul \"") + field.fName + "\" ");
      valid = false;
    }
  }
  return valid;
}

namespace {

// A Fault (or an answer that is no envelope) is the gateway's own refusal;
// a transport failure names the URL and the action, a missing endpoint its
// 404.
ops::TGatewayOutcome OrangeOutcome(bool sent, std::string_view error) {
  if (sent) return ops::TGatewayOutcome::kOk;
  if (error.find(" - SOAPAction:") != std::string_view::npos) return ops::OutcomeOfFailure(error);
  if (error.rfind("Not Found (404)", 0) == 0) return ops::TGatewayOutcome::kTransportError;
  return ops::TGatewayOutcome::kRefused;
}

}  // namespace

bool SendSMS(const TOrangeRequest& request, gateways::TSoapInvoker& client, std::string& error) {
  gateways::SMSServicePort port(client);
  ops::TGatewaySendTimer timer(ops::TGateway::kSoap);
  gateways::TSoapResult<std::string> sent =
      port.sendSmsAuthKey(request.UserName, request.AuthKey, request.Sender, request.Telefon, request.Mesaj,
                          gateways::TXSDateTime::Now(), 0, "");
  if (!sent.IsOk()) error = sent.ErrorMessage();
  timer.SetOutcome(OrangeOutcome(sent.IsOk(), error));
  // No session is ever opened, so its id is empty; the gateway is told to
  // close it all the same. Once the SMS has gone out, a failed close must
  // not read as a failed send (a caller that retries would send it twice):
  // it is only logged. After a failed send, the close's failure is the
  // caller's answer, as it always was.
  gateways::TSoapResult<bool> closed = port.closeSession("");
  if (!closed.IsOk()) {
    if (!sent.IsOk()) throw ESoapCallError(closed.ErrorMessage());
    diagnostics::LogFormat(diagnostics::TLogLevel::sllWarning, "SendSMS_Orange: SMS sent, closeSession failed: %",
                           {closed.ErrorMessage()});
  }
  return sent.IsOk();
}

void SendSMS_Orange(rest::TRestServerURIContext& ctxt, const TSoapClientFactory& make_client) {
  TResultObj result;
  TRequestDocument doc = TRequestDocument::Parse(ctxt.Call.InBody);
  TOrangeRequest request;
  if (!DataValide(doc, request, result)) {
    result.result = "error";
  } else {
    std::unique_ptr<gateways::TSoapInvoker> client = make_client();
    std::string error;
    if (SendSMS(request, *client, error)) {
      result.result = "ok";
    } else {
      result.result = "error";
      result.AddError(std::move(error));
    }
  }
  ctxt.Returns(result.ToJson());
}

}  // namespace server
