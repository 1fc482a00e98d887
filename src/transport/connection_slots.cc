/*
 * Gives each connection to one worker at a time by atomic steps on its slot's word, without a
 * lock. Publish starts with a zero count and no hang-up mark, Acquire and Release move the count,
 * and Retire begins the next generation. Retire must come before the descriptor is closed, or a
 * new connection on the same number could be published under the old generation.
 */
#include "transport/connection_slots.h"

#include <algorithm>
#include <bit>

namespace transport {

namespace {

constexpr uint64_t kCountMask = (uint64_t{1} << 31) - 1;
constexpr uint64_t kHangUpBit = uint64_t{1} << 31;

uint32_t Generation(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
size_t Descriptor(uint64_t data) { return static_cast<size_t>(data & 0xffffffffu); }

}  // namespace

// With four slots to a line, a count of 10 needs 3 lines, rounded up to 4: fLineBits is 2 and 16
// slots are allocated.
TConnectionSlots::TConnectionSlots(size_t count)
    : fCount(count),
      fLineBits(std::countr_zero(std::bit_ceil(std::max<size_t>(1, (count + kSlotsPerLine - 1) / kSlotsPerLine)))),
      fSlots(std::make_unique<TSlot[]>((size_t{1} << fLineBits) * kSlotsPerLine)) {}

uint64_t TConnectionSlots::Publish(int fd, TConnection* connection) {
  TSlot& slot = SlotOf(static_cast<size_t>(fd));
  // Acquire: the previous connection's Retire (its fConnection write) comes
  // before this reuse of the descriptor number.
  const uint64_t generation = Generation(slot.fState.load(std::memory_order_acquire));
  slot.fConnection = connection;
  // Release: whoever acquires an event of this generation sees fConnection.
  slot.fState.store(generation << 32, std::memory_order_release);
  return generation << 32 | static_cast<uint32_t>(fd);
}

TConnection* TConnectionSlots::Acquire(uint64_t data, bool hang_up) {
  TSlot& slot = SlotOf(Descriptor(data));
  uint64_t word = slot.fState.load(std::memory_order_acquire);
  uint64_t next;
  do {
    if (Generation(word) != Generation(data)) return nullptr;  // a closed connection's event
    // The mark is set even when another worker owns the connection; that owner learns of it
    // through HungUp.
    next = (word + 1) | (hang_up ? kHangUpBit : 0);
  } while (!slot.fState.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire));
  if ((word & kCountMask) != 0) return nullptr;  // the owner will serve it
  return slot.fConnection;
}

bool TConnectionSlots::HungUp(uint64_t data) const {
  return (SlotOf(Descriptor(data)).fState.load(std::memory_order_acquire) & kHangUpBit) != 0;
}

bool TConnectionSlots::Release(uint64_t data, uint64_t& seen) {
  TSlot& slot = SlotOf(Descriptor(data));
  // Events counted meanwhile remain: at a count of 3 with `seen` 1, 2 are left and ownership
  // stays.
  const uint64_t word = slot.fState.fetch_sub(seen, std::memory_order_acq_rel) - seen;
  seen = word & kCountMask;
  return seen != 0;
}

void TConnectionSlots::Retire(uint64_t data) {
  TSlot& slot = SlotOf(Descriptor(data));
  slot.fConnection = nullptr;
  slot.fState.store(static_cast<uint64_t>(Generation(data) + 1) << 32, std::memory_order_release);
}

}  // namespace transport
