// Checks that the fast e12.3 rendering agrees with the correctly rounded
// reference for 4-byte reals.
//   e12_sweep --all              every one of the 2^32 bit patterns (minutes)
//   e12_sweep --sample N [SEED]  N random bit patterns plus the values
//                                around every power of ten and every tie
// Exit status 0 when all agree; the first disagreements are printed.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/render.hpp"

namespace {

long g_bad = 0;

void check(std::uint32_t bits) {
  const float v = std::bit_cast<float>(bits);
  char fast[12], exact[12];
  text::render_e12_3(fast, v);
  text::render_e12_3_exact(exact, v);
  if (std::memcmp(fast, exact, 12) != 0 && ++g_bad <= 20) {
    std::printf("%08x %.9g: fast '%.12s' exact '%.12s'\n", bits, static_cast<double>(v), fast, exact);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--all") == 0) {
    for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; ++b) {
      check(static_cast<std::uint32_t>(b));
      if ((b & 0x0FFFFFFF) == 0x0FFFFFFF) {
        std::fprintf(stderr, "%3.0f%%\n", 100.0 * static_cast<double>(b + 1) / 4294967296.0);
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
    // Around the powers of ten and the values whose three digits are a
    // half-way point (ties and their neighbours).
    for (int e = -45; e <= 38; ++e) {
      for (int m = 1000; m <= 10000; m += 5) {
        const std::string text = std::to_string(m) + "e" + std::to_string(e - 4);
        const float v = std::strtof(text.c_str(), nullptr);
        const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
        for (std::uint32_t d = 0; d < 5; ++d) {
          check(b - 2 + d);
        }
      }
    }
  } else {
    std::fprintf(stderr, "usage: e12_sweep --all | --sample N [SEED]\n");
    return 2;
  }
  std::printf("%ld disagreements\n", g_bad);
  return g_bad == 0 ? 0 : 1;
}
