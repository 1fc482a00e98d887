// TServerConfig: what every connection of one socket server shares: the
// request handler, the content codings, the server's identity and the body
// limit, the memory budget. Filled before the server starts; read-only
// afterwards (but for the counters), so any thread reads it without a lock.
#ifndef VELMARIN_TRANSPORT_SERVER_CONFIG_H_
#define VELMARIN_TRANSPORT_SERVER_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/content_coding.h"
#include "http/reply_head.h"
#include "transport/http_server_request.h"
#include "transport/memory_budget.h"

namespace transport {

struct TServerConfig {
  TRequestHandler fHandler;
  // Optional: run by a worker that has served every event it took, before
  // it waits for more, and by the sweeper at every watch interval (so that
  // it runs while every worker is busy with long handlers); returns true
  // when it did work that may have posted completions (a worker runs it
  // again once they are served).
  std::function<bool()> fIdleWork;
  std::vector<http::TContentCoding> fCodings;  // in registration order
  std::vector<std::string> fCodingNames;       // the same names, for the parser
  http::TServerIdentity fIdentity;
  uint64_t fMaxBody = 0;
  mutable TMemoryBudget fBudget;  // its count changes as connections hold bytes
  uint64_t fMaxConnections = UINT64_MAX;
  // Numbers connections; written after start, like the budget's count.
  std::atomic<int64_t> fConnectionCounter{0};
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_SERVER_CONFIG_H_
