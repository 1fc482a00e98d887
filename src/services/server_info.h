// The server information object of /root/Timestamp/info: what the process
// is, where it runs, how loaded it and its machine are, its last
// exceptions, and its request counters. Members, in this order: "nowutc",
// "timestamp", "exe", "version", "host", "cpu", "mem", "memused",
// "memfree", "diskfree", "exception", "started", "clients", "methods",
// "interfaces", "total", "time". The exceptions are those the diagnostic
// log's exception hook recorded, whatever the log level.
//
// Thread-safety: may run on any worker thread at once.
#ifndef VELMARIN_SERVICES_SERVER_INFO_H_
#define VELMARIN_SERVICES_SERVER_INFO_H_

#include "json/value.h"
#include "services/system_figures.h"

namespace rest {
class TRestServer;
}  // namespace rest

namespace services {

json::TValue ServerInfoObject(rest::TRestServer& server, TCpuSampler& cpu);

}  // namespace services

#endif  // VELMARIN_SERVICES_SERVER_INFO_H_
