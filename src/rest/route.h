// TRestRoute: what a call record's Url names, decoded once: whether it is
// under the server's root, the table (and ID) or the service it reaches, a
// BLOB field name, and whether that service calls an outside gateway. The
// listener decodes it as a request arrives and hands it to the router with
// the call record, so that neither matches the root or splits the path
// again. A plain value; its strings are its own.
#ifndef VELMARIN_REST_ROUTE_H_
#define VELMARIN_REST_ROUTE_H_

#include <cstdint>
#include <string>

namespace rest {

struct TRestRoute {
  bool fInRoot = false;        // the Url is the root or below it
  std::string fURI;            // the first segment after the root (a table or service name as written)
  int fTableIndex = -1;        // the table that segment names, or -1
  int64_t fTableID = -1;       // the row ID under a table, -1: none
  std::string fBlobFieldName;  // under a table: the segment after the ID (or the name); else the rest
  int fMethodIndex = -1;       // the service reached, or -1
  bool fGatewayCall = false;   // that service calls an outside gateway
};

}  // namespace rest

#endif  // VELMARIN_REST_ROUTE_H_
