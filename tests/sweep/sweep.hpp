// The driver shared by the sweeps over 4-byte reals: every bit pattern with
// --all, or N patterns of a fixed pseudo-random sequence with --sample N
// [SEED] followed by the sweep's own extra cases.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace sweep {

template <typename Check, typename Extra>
int run(int argc, char** argv, const char* name, Check check, Extra extra) {
  if (argc >= 2 && std::strcmp(argv[1], "--all") == 0) {
    for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; ++b) {
      check(static_cast<std::uint32_t>(b));
      if ((b & 0x0FFFFFFF) == 0x0FFFFFFF) {
        (void)std::fprintf(stderr, "%3.0f%%\n", 100.0 * static_cast<double>(b + 1) / 4294967296.0);
      }
    }
  } else if (argc >= 3 && std::strcmp(argv[1], "--sample") == 0) {
    const long n = std::stol(argv[2]);
    std::uint64_t x = argc >= 4 ? std::stoull(argv[3]) : 0x9E3779B97F4A7C15ull;
    for (long i = 0; i < n; ++i) {
      x += 0x9E3779B97F4A7C15ull;  // splitmix64
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      check(static_cast<std::uint32_t>(z ^ (z >> 31)));
    }
    extra();
  } else {
    (void)std::fprintf(stderr, "usage: %s --all | --sample N [SEED]\n", name);
    return 2;
  }
  return -1;  // the caller reports
}

}  // namespace sweep
