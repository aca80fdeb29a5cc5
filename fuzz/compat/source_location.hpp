// std::source_location for compilers whose standard library lacks it (clang
// before 15 with libstdc++ 12). Force-included into the fuzz build only; the
// main build uses the library's own.
#pragma once

#include <version>

#if !defined(__cpp_lib_source_location)
// The member the library lacks, with the standard's name, so that the code
// using it needs no change.
namespace std {  // NOLINT(cert-dcl58-cpp)

struct source_location {
  // constexpr rather than consteval: clang 14 rejects a consteval call in a
  // default argument. The builtins still take the caller's position.
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location s;
    s.file_ = file;
    s.function_ = function;
    s.line_ = line;
    s.column_ = column;
    return s;
  }
  constexpr source_location() noexcept = default;
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace std
#endif
