// Fuzz target: the request document and the order envelope FaCeva reads
// from it (TipDocument, Documente[0].Items[0].Cant/HH). Every member the
// service methods read is read the way they read it; the only failure
// allowed is EDocumentError. Through the router, FaCeva answers the fixed
// sample or an error reply, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "rest/rest_server.h"
#include "server/fa_ceva.h"
#include "server/request_document.h"

namespace {

rest::TRestServer& Router() {
  static rest::TRestServer* router = [] {
    auto* made = new rest::TRestServer("TORMServer", "root", {});
    made->ServiceMethodRegister("FaCeva", [](rest::TRestServerURIContext& ctxt) { server::FaCeva(ctxt); });
    return made;
  }();
  return *router;
}

void ReadMember(const server::TRequestDocument& doc, std::string_view name) {
  try {
    const json::TValue value = doc.Read(name);
    const std::string text = server::GetStringValue(value);
    const std::string bytes = server::GetBLOBValue(value);
    Require(bytes.size() <= text.size());
    Require(server::IsEmptyOrNull(value) == text.empty() || !value.IsString());
    if (value.IsObject() || value.IsArray()) {
      (void)server::TRequestDocument::ReadFrom(value, "Items");
    }
  } catch (const server::EDocumentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const server::TRequestDocument doc = server::TRequestDocument::Parse(body);
  for (std::string_view name :
       {"Telefon", "AuthKey", "Mesaj", "UserName", "Sender", "file", "TipDocument", "Documente"}) {
    ReadMember(doc, name);
  }

  rest::TRestURIParams call;
  call.Method = "POST";
  call.Url = "root/FaCeva";
  call.InBody = std::string(body);
  call.InHead = "RemoteIP: 127.0.0.1";
  Router().URI(call);
  Require(call.OutStatus == 200 || call.OutStatus == 500);
  if (call.OutStatus == 200) Require(call.OutBody == server::FaCevaSampleJson());
  return 0;
}
