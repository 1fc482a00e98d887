// Require: a fuzz target's check. A broken invariant aborts, which the
// fuzzer reports as a finding with its input.
#ifndef VELMARIN_TESTS_FUZZ_FUZZ_REQUIRE_H_
#define VELMARIN_TESTS_FUZZ_FUZZ_REQUIRE_H_

#include <cstdlib>

inline void Require(bool condition) {
  if (!condition) std::abort();
}

#endif  // VELMARIN_TESTS_FUZZ_FUZZ_REQUIRE_H_
