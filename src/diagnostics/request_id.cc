#include "diagnostics/request_id.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "diagnostics/line_format.h"

namespace diagnostics {

namespace {

thread_local const TRequestId* tCurrent = nullptr;

// Different in every run, so that ids of two runs in one log folder differ.
uint32_t ProcessPrefix() {
  uint32_t prefix = 0;
  if (::getrandom(&prefix, sizeof prefix, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof prefix)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    prefix = static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(::getpid()) << 16;
  }
  return prefix;
}

std::atomic<uint64_t> gNextNumber{0};

}  // namespace

bool IsValidRequestId(std::string_view text) {
  if (text.empty() || text.size() > kMaxRequestIdLength) return false;
  for (char c : text) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

TRequestId MakeRequestId(std::string_view sent) {
  TRequestId id;
  if (IsValidRequestId(sent)) {
    sent.copy(id.fText, sent.size());
    id.fLength = static_cast<uint8_t>(sent.size());
    id.fFromClient = true;
    return id;
  }
  static const uint32_t prefix = ProcessPrefix();
  // Each thread takes numbers in blocks, so that making an id touches no
  // shared cache line but once per block.
  constexpr uint64_t kBlock = 4096;
  thread_local uint64_t next = 0, end = 0;
  if (next == end) {
    next = gNextNumber.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  const uint64_t value = static_cast<uint64_t>(prefix) << 32 | (next++ & 0xffffffffu);
  WriteHex16(id.fText, value);
  id.fLength = 16;
  return id;
}

TRequestIdScope::TRequestIdScope(const TRequestId& id) : fPrevious(tCurrent) { tCurrent = &id; }

TRequestIdScope::~TRequestIdScope() { tCurrent = fPrevious; }

const TRequestId* CurrentRequestId() { return tCurrent; }

}  // namespace diagnostics
