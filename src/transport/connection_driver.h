// TConnectionDriver: a connection's state machine. The event loop only
// tells it that a connection it owns is ready (readable, writable, hung up,
// or a deferred reply completed); the driver reads what arrived, serves
// every complete request, sends the replies, and decides what comes next:
// wait for the client, wait for a deferred reply, linger before closing,
// or close. The time-outs it sets are enforced by the loop's sweeper.
//
// Thread-safety: one driver serves any number of connections from any
// number of threads; a connection is driven by its owner only (see
// TConnectionSlots).
#ifndef VELMARIN_TRANSPORT_CONNECTION_DRIVER_H_
#define VELMARIN_TRANSPORT_CONNECTION_DRIVER_H_

#include <cstdint>

#include "transport/connection.h"

namespace transport {

// What the driver needs of the loop that owns the connections.
class TConnectionHost {
 public:
  // Whether the client's end (or an error) has been seen on the connection
  // with epoll data `data` since its owner took it.
  virtual bool HungUp(uint64_t data) const = 0;
  // Closes the connection; it must not be touched afterwards.
  virtual void Close(TConnection& connection, uint64_t data) = 0;

 protected:
  ~TConnectionHost() = default;
};

class TConnectionDriver {
 public:
  explicit TConnectionDriver(TConnectionHost& host) : fHost(host) {}

  // Serves whatever happened on the connection: finishes a pending or
  // deferred reply, reads what arrived (edge-triggered: until the socket is
  // drained) and serves every complete request. False once the connection
  // is closed.
  bool Drive(TConnection& connection, uint64_t data, TWorkerScratch& scratch);

 private:
  bool Step(TConnection& connection, uint64_t data, TWorkerScratch& scratch);
  // Acts on what the input amounts to, serving requests until the
  // connection must wait for the client.
  bool Continue(TConnection& connection, uint64_t data, TConnection::TInput input, TWorkerScratch& scratch);
  bool AfterReply(TConnection& connection, uint64_t data, TWorkerScratch& scratch);
  bool Finish(TConnection& connection, uint64_t data, TWorkerScratch& scratch);
  bool Linger(TConnection& connection, uint64_t data, TWorkerScratch& scratch);
  void Close(TConnection& connection, uint64_t data) { fHost.Close(connection, data); }

  TConnectionHost& fHost;
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_CONNECTION_DRIVER_H_
