// The method services that every assembled REST server publishes, besides
// Batch (registered by the router) and Flush (by the in-memory server):
//
//   Stat         any verb: the usage statistics (see stat_service.h)
//   Auth         any verb: no authentication scheme exists, so no reply is
//                set and the router answers its 400 error reply
//   Timestamp    any verb: the current UTC time as a packed time stamp in
//                decimal, text/plain, refreshed at most every 512 ms;
//                /root/Timestamp/info (any case): the server information
//                object, human-readable JSON (see server_info.h)
//   CacheFlush   GET (/root/CacheFlush, /root/<T>/0/CacheFlush,
//                /root/<T>/<ID>/CacheFlush, /root/<T>/CacheFlush): 200 with
//                an empty body; POST .../CacheFlush/_ping_: {"count":0};
//                every other verb and form: 400. There is no read cache, so
//                nothing else happens.
//
// Thread-safety: the services run on any worker thread at once.
#ifndef VELMARIN_SERVICES_BUILTIN_SERVICES_H_
#define VELMARIN_SERVICES_BUILTIN_SERVICES_H_

namespace rest {
class TRestServer;
}  // namespace rest

namespace services {

// Registers Stat, Auth, Timestamp and CacheFlush, in this order. The
// assembly that builds a router passes it to the router's constructor
// (TRestServer's `publish_first`), which runs it before registering Batch.
void RegisterBuiltinServices(rest::TRestServer& server);

}  // namespace services

#endif  // VELMARIN_SERVICES_BUILTIN_SERVICES_H_
