// Fuzz target: reading a journal file's bytes. Whatever the bytes, the
// reader keeps within them, returns records in ascending sequence, calls a
// clean end only what is whole records then zeros, and reads its own
// readable prefix back as exactly those records, cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_require.h"
#include "journal/record_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const journal::TScanResult scan = journal::ScanRecords(bytes);
  Require(scan.fValidBytes <= bytes.size());
  Require(scan.fReason.empty() == (scan.fEnd == journal::TScanEnd::kClean));
  for (size_t i = 0; i < scan.fRecords.size(); ++i) {
    if (i > 0) Require(scan.fRecords[i].fSequence > scan.fRecords[i - 1].fSequence);
    for (const journal::TTableChange& change : scan.fRecords[i].fTables) {
      Require(change.fImages.empty() || (change.fImages.data() >= bytes.data() &&
                                         change.fImages.data() + change.fImages.size() <= bytes.data() + size));
    }
  }
  if (scan.fEnd == journal::TScanEnd::kClean) {
    Require(bytes.find_first_not_of('\0', scan.fValidBytes) == std::string_view::npos);
  }
  const journal::TScanResult prefix = journal::ScanRecords(bytes.substr(0, scan.fValidBytes));
  Require(prefix.fEnd == journal::TScanEnd::kClean);
  Require(prefix.fValidBytes == scan.fValidBytes);
  Require(prefix.fRecords.size() == scan.fRecords.size());
  return 0;
}
