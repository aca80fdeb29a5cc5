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

#include "sweep/sweep.hpp"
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
  const int status = sweep::run(argc, argv, "e12_sweep", check, [] {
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
  });
  if (status >= 0) return status;
  std::printf("%ld disagreements\n", g_bad);
  return g_bad == 0 ? 0 : 1;
}
