// The Stat service: the server's usage statistics as one JSON object (the
// router's counters, the table handlers' counts of rows created, read,
// updated and deleted, and the transport's client counts).
//
//   /root/Stat                      compact JSON
//   /root/Stat?format, /root/Stat/json   the same, human-readable
//   /root/Stat/xml                  the same as XML under <Stats>
//   ?withtables ?withmethods ?withinterfaces ?withsessions   add "tables",
//        "methods", "interfaces", "sessions"; ?withall adds all four
//   ?findservice=<name>             the servers publishing that interface
//        service instead: none here, so []
// Parameter names ignore case; their values are ignored.
//
// Thread-safety: runs on any worker thread at once; it only reads counters.
#ifndef VELMARIN_SERVICES_STAT_SERVICE_H_
#define VELMARIN_SERVICES_STAT_SERVICE_H_

#include <ctime>
#include <string>
#include <string_view>

#include "json/value.h"
#include "rest/uri_context.h"

namespace rest {
class TRestServer;
}  // namespace rest

namespace services {

struct TStatOptions {
  bool fTables = false, fMethods = false, fInterfaces = false, fSessions = false;
};

inline constexpr std::string_view kXmlContentType = "Content-Type: text/xml; charset=UTF-8";

// The statistics object with the optional parts that `options` select.
json::TValue StatObject(const rest::TRestServer& server, const TStatOptions& options);
// "2026-12-14T09:26:42Z".
std::string UtcDateText(std::time_t when);

void StatService(rest::TRestServerURIContext& ctxt);

}  // namespace services

#endif  // VELMARIN_SERVICES_STAT_SERVICE_H_
