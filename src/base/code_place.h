// TCodePlace: where a call was written (file, line, function), taken as a
// default argument so that it names the caller: an exception constructed
// with `base::TCodePlace where = base::TCodePlace::Here()` knows the line
// that raised it.
//
// Why not std::source_location alone: its current() is consteval, and
// clang before 17 evaluates an immediate call in a default argument where
// the argument is declared, so every exception built with clang 15 would
// name its own header. There the compiler's location built-ins, which are
// evaluated at the call, take its place (the function is then its plain
// name rather than its signature).
//
// Thread-safety: a value; the texts are static.
#ifndef VELMARIN_BASE_CODE_PLACE_H_
#define VELMARIN_BASE_CODE_PLACE_H_

#include <source_location>

namespace base {

struct TCodePlace {
#if defined(__clang__) && __clang_major__ < 17
  static constexpr TCodePlace Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                   const char* function = __builtin_FUNCTION()) {
    return TCodePlace{file, line, function};
  }
#else
  static constexpr TCodePlace Here(std::source_location where = std::source_location::current()) {
    return TCodePlace{where.file_name(), where.line(), where.function_name()};
  }
#endif

  const char* fFile;
  unsigned fLine;
  const char* fFunction;
};

}  // namespace base

#endif  // VELMARIN_BASE_CODE_PLACE_H_
