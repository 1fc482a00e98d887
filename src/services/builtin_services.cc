#include "services/builtin_services.h"

#include <memory>
#include <string>

#include "base/text.h"
#include "rest/rest_server.h"
#include "services/server_info.h"
#include "services/stat_service.h"
#include "services/system_figures.h"
#include "services/value_forms.h"

namespace services {

void RegisterBuiltinServices(rest::TRestServer& server) {
  server.ServiceMethodRegister("Stat", [](rest::TRestServerURIContext& ctxt) { StatService(ctxt); });
  server.ServiceMethodRegister(
      "Auth",
      [](rest::TRestServerURIContext&) {
        // No authentication scheme exists, so nothing is answered: 400.
      },
      /*by_pass_authentication=*/true);
  // The processor figures compare with the previous reading, so the
  // sampler lives as long as the service.
  auto cpu = std::make_shared<TCpuSampler>();
  server.ServiceMethodRegister(
      "Timestamp",
      [cpu](rest::TRestServerURIContext& ctxt) {
        if (base::EqualsIgnoreCase(ctxt.URIBlobFieldName, "info")) {
          ctxt.Returns(HumanReadableJson(ServerInfoObject(ctxt.Server, *cpu)));
        } else {
          ctxt.Returns(std::to_string(ctxt.Server.ServerTimestamp()), 200, "Content-Type: text/plain; charset=UTF-8");
        }
      },
      /*by_pass_authentication=*/true);
  server.ServiceMethodRegister("CacheFlush", [](rest::TRestServerURIContext& ctxt) {
    // There is no read cache: every form answers without doing anything.
    if (ctxt.Method == rest::TURIMethod::mGET) {
      ctxt.Success();
    } else if (ctxt.Method == rest::TURIMethod::mPOST && base::EqualsIgnoreCase(ctxt.URIBlobFieldName, "_ping_")) {
      ctxt.Returns("{\"count\":0}");  // no session to renew
    }
  });
}

}  // namespace services
