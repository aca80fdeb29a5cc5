// Checks the real read against std::from_chars on the shortest decimal form
// of 4-byte reals, in scientific and in fixed notation where it is short.
//   real_sweep --all              every finite float (minutes)
//   real_sweep --sample N [SEED]  N random bit patterns
// Exit status 0 when all agree; the first disagreements are printed.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sweep/sweep.hpp"
#include "text/field_read.hpp"

namespace {

long g_bad = 0;

void compare(const char* text, std::size_t n, float expected) {
  char field[32];
  std::memset(field, ' ', sizeof field);
  if (n > sizeof field) return;
  std::memcpy(field, text, n);
  float got = 0.0f;
  const text::ReadStatus s = text::scan_real(std::string_view(field, sizeof field), got);
  if ((s != text::ReadStatus::value || std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected)) &&
      ++g_bad <= 20) {
    std::printf("'%.*s': read %08x, from_chars %08x\n", static_cast<int>(n), text, std::bit_cast<std::uint32_t>(got),
                std::bit_cast<std::uint32_t>(expected));
  }
}

void check(std::uint32_t bits) {
  const float v = std::bit_cast<float>(bits);
  if (!std::isfinite(v)) return;
  char buf[64];
  for (auto format : {std::chars_format::scientific, std::chars_format::general}) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, format);
    float expected = 0.0f;
    std::from_chars(buf, r.ptr, expected);
    compare(buf, static_cast<std::size_t>(r.ptr - buf), expected);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = sweep::run(argc, argv, "real_sweep", check, [] {
    // The fast path's ground and its edges: decimals of up to 8 digits with
    // up to 10 places either way, significands about 2^24 (the largest it
    // takes), and leading zeros, which count towards its 19 digits.
    auto compare_text = [](const std::string& t) {
      float expected = 0.0f;
      std::from_chars(t.data(), t.data() + t.size(), expected);
      compare(t.data(), t.size(), expected);
    };
    auto compare_e = [&](unsigned long long m, int k) { compare_text(std::to_string(m) + "e" + std::to_string(k)); };
    for (std::uint64_t m = 0; m < 3000000; m += 7) {
      for (int places = 0; places <= 10; ++places) compare_e(m * 7919 % 100000000, -places);
    }
    for (unsigned long long m = (1u << 24) - 3000; m <= (1u << 24) + 3000; ++m) {
      for (int k = -11; k <= 11; ++k) compare_e(m, k);
    }
    // Fixed notation with a sign and the separators that may end a field,
    // the form of the monthly files: every split of a number's digits
    // between the integer part and the fraction.
    for (std::uint64_t m = 1; m < 2000000000; m = m * 5 / 3 + 1) {
      const std::string digits = std::to_string(m);
      for (std::size_t point = 0; point <= digits.size(); ++point) {
        const std::string fixed = digits.substr(0, point) + "." + digits.substr(point);
        for (const char* sign : {"", "-", "+"}) {
          for (const char* ending : {"", ",", "/", ";", "\t"}) {
            const std::string number = sign + fixed;
            float expected = 0.0f;
            std::from_chars(number.data() + (number[0] == '+'), number.data() + number.size(), expected);
            const std::string t = number + ending;
            compare(t.data(), t.size(), expected);
          }
        }
      }
    }
    for (int zeros = 0; zeros <= 22; ++zeros) {
      for (unsigned long long m = 1; m < 100000000; m = m * 3 + 1) {
        compare_text("0." + std::string(static_cast<std::size_t>(zeros), '0') + std::to_string(m));
      }
    }
  });
  if (status >= 0) return status;
  std::printf("%ld disagreements\n", g_bad);
  return g_bad == 0 ? 0 : 1;
}
