// Fixed values of the socket transport: thread counts, time-outs and the
// sizes of its buffers.
#ifndef VELMARIN_TRANSPORT_CONSTANTS_H_
#define VELMARIN_TRANSPORT_CONSTANTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace transport {

inline constexpr uint16_t kDefaultPort = 8085;
// Request handlers running at once; more requests wait for a free worker.
inline constexpr size_t kWorkerThreads = 32;
// A keep-alive connection with no request under way is closed after this.
inline constexpr std::chrono::milliseconds kKeepAliveIdle{3000};
// A request (or reply) that makes no progress for this long is given up.
inline constexpr std::chrono::milliseconds kSendReceiveTimeout{5000};
// A request head must arrive whole within this time of its first byte.
inline constexpr std::chrono::milliseconds kHeadTimeout{5000};
// A body gets this long for its first bytes, and must then keep an average
// of at least kMinBodyRate bytes per second.
inline constexpr std::chrono::milliseconds kBodyGrace{5000};
inline constexpr uint64_t kMinBodyRate = 2048;
// Open client connections at most, by default (VELMARIN_MAX_CONNECTIONS).
inline constexpr uint64_t kDefaultMaxConnections = 10000;
// Bytes of request bodies being received and replies waiting to be sent,
// for all connections together, by default (VELMARIN_MEMORY_BUDGET): 1 GiB.
inline constexpr uint64_t kDefaultMemoryBudget = uint64_t{1} << 30;
// The header sent with a 503 for a body that does not fit the budget.
inline constexpr std::string_view kRetryAfterLine = "Retry-After: 5";
// Request and reply storage a connection keeps between requests; more is
// given back.
inline constexpr size_t kKeptCapacity = 256 * 1024;
// Allocations of at least this size get pages of their own from the kernel
// and give them back when freed. Fixed: glibc otherwise raises the bound
// to the largest block freed so far, and after one burst of large replies
// keeps every later one in its heaps for good.
inline constexpr size_t kOwnPagesFrom = 1024 * 1024;
// After the bytes held against the memory budget have fallen this far from
// their latest peak, the allocator gives its free memory back (malloc_trim).
inline constexpr uint64_t kTrimAfterRelease = uint64_t{32} << 20;
// Replies of at least this size count against the memory budget from the
// moment they are built; smaller ones only while they wait for the socket.
inline constexpr size_t kCountedReply = 64 * 1024;
// Slow clients rank after every idle one when connections are shed.
inline constexpr int64_t kSlowRankOffset = int64_t{1} << 40;
// Descriptors kept free for everything but client connections.
inline constexpr uint64_t kReservedDescriptors = 64;
// After an early close (error reply, unread body) the socket keeps reading
// and discarding for at most this long, so that the reply is not destroyed
// by a reset before the client has read it.
inline constexpr std::chrono::milliseconds kLingerTime{2000};
// How long stopping waits for deferred replies still under way.
inline constexpr std::chrono::milliseconds kStopGrace{10000};
// How often the event loop looks for expired connections.
inline constexpr std::chrono::milliseconds kSweepInterval{100};
// How long accepting pauses when the process is out of descriptors.
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// Groups of the event loop, each with its own epoll set, one worker of it
// waiting there and its share of the workers (the others sleep until work
// waits): by default one per CPU the process may run on (its affinity mask,
// so taskset, cgroups and systemd's CPUAffinity= count), so that every core
// has a poller serving the connections of its group with no hand-off.
// VELMARIN_POLLERS chooses another number, up to this bound.
inline constexpr size_t kMaxPollers = 1024;
// A new connection joins the group that accepted it unless that group holds
// more than this many connections above the emptiest one.
inline constexpr size_t kPlacementSlack = 2;
// How often blocked workers and lasting backlogs are looked for, and so the
// longest delay a blocking handler adds to the requests queued behind it.
inline constexpr std::chrono::milliseconds kWatchInterval{5};
// Descriptor numbers the transport tracks connections for, at most (the
// open-file limit usually sets a lower bound); 16 bytes each.
inline constexpr uint64_t kMaxDescriptors = uint64_t{1} << 20;
// One read from a socket.
inline constexpr size_t kReadChunk = 64 * 1024;
// Events taken from epoll in one wait.
inline constexpr int kMaxEvents = 64;
// Connections accepted per readiness event of the listening socket.
inline constexpr int kAcceptBatch = 64;

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_CONSTANTS_H_
