// TConnectionSlots: one slot per descriptor number, telling which worker
// owns a connection while its edge-triggered events arrive on any worker.
//
// Each slot holds one 64-bit word: the generation of the descriptor's
// current connection (high 32 bits), a hang-up mark, and the number of
// events taken but not yet served (low 31 bits). Epoll's data for a
// connection carries its descriptor and generation. A worker that takes an
// event adds one to the count; the one that finds the count at 0 owns the
// connection and serves it until Release finds no further event, so a
// connection is never served by two workers at once and no descriptor is
// ever re-armed. Closing bumps the generation first: events still on their
// way for the old connection (or a new one on the same number) are told
// apart and dropped.
//
// Thread-safety: all members may be called from any thread; the slots are
// allocated once and never freed while the loop runs.
#ifndef VELMARIN_TRANSPORT_CONNECTION_SLOTS_H_
#define VELMARIN_TRANSPORT_CONNECTION_SLOTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace transport {

class TConnection;

class TConnectionSlots {
 public:
  explicit TConnectionSlots(size_t count);

  // Whether descriptor `fd` has a slot.
  bool Fits(int fd) const { return fd >= 0 && static_cast<size_t>(fd) < fCount; }
  // Places `connection` in the slot of `fd` (which Fits); returns the epoll
  // data for its events.
  uint64_t Publish(int fd, TConnection* connection);
  // Counts one event (`hang_up`: it reported the end of the client's
  // side). Returns the connection when the caller now owns it; nullptr when
  // the event is stale or another worker owns the connection and will
  // serve this event too.
  TConnection* Acquire(uint64_t data, bool hang_up);
  // Whether an event reported the end of the client's side.
  bool HungUp(uint64_t data) const;
  // The owner served the `seen` events it knew of. Returns true, with
  // `seen` updated, when more arrived meanwhile and must be served;
  // false when the owner has let go of the connection.
  bool Release(uint64_t data, uint64_t& seen);
  // The owner is closing the connection: every later event of this
  // generation is dropped. The owner lets go without Release.
  void Retire(uint64_t data);

 private:
  struct TSlot {
    std::atomic<uint64_t> fState{0};
    TConnection* fConnection = nullptr;  // written by the owner or before publication
  };
  static constexpr size_t kSlotsPerLine = 64 / sizeof(TSlot);

  // Descriptors taken one after another go to different groups, so their
  // slots lie a cache line apart each (else the cores serving neighbouring
  // descriptors would pass one line back and forth at every event):
  // descriptor d is at line d % lines, place d / lines in it, the number of
  // lines a power of two (fLineBits).
  TSlot& SlotOf(size_t fd) const {
    return fSlots[((fd & ((size_t{1} << fLineBits) - 1)) * kSlotsPerLine) + (fd >> fLineBits)];
  }

  const size_t fCount;
  const int fLineBits;
  std::unique_ptr<TSlot[]> fSlots;
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_CONNECTION_SLOTS_H_
