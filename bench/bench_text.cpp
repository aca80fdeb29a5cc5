// Micro-benchmarks of the hot text routines on values like those of the
// monthly files.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/field_read.hpp"
#include "text/fields.hpp"
#include "text/render.hpp"

namespace {

// Pads each value with blanks to 32 characters, so the reader meets trailing blanks as well as
// digits. The list holds eight values because BM_ScanReal picks one with a mask of 7; a different
// count needs a different mask.
std::vector<std::string> sample_fields() {
  const char* values[] = {"12.3456", "0.8123", "4.5e-02", "0", "16.4455", "24.4188", "1.2107", "9.0e-03"};
  std::vector<std::string> out;
  for (const char* v : values) {
    std::string f(v);
    f.resize(32, ' ');
    out.push_back(f);
  }
  return out;
}

void BM_ScanReal(benchmark::State& state) {
  auto fields = sample_fields();
  float v = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    text::scan_real(fields[i++ & 7], v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ScanReal);

void BM_RenderE12(benchmark::State& state) {
  std::vector<float> values;
  std::uint32_t x = 12345;
  // The seed is fixed and unsigned arithmetic wraps, so every run renders the same values, from 0
  // to 99.999 in steps of 0.001. The 1024 entries match the mask 1023 below.
  for (int i = 0; i < 1024; ++i) {
    x = x * 1664525u + 1013904223u;
    values.push_back(static_cast<float>(x % 100000) / 1000.0f);
  }
  char buf[16];
  std::size_t i = 0;
  for (auto _ : state) {
    text::render_e12_3(buf, values[i++ & 1023]);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_RenderE12);

void BM_ParseDataLine(benchmark::State& state) {
  const std::string line = "1,1,16.4,24.1346,23.1943,16.7961,0.5701,1.847,1.2107,2.5747,1.6737,9.0e-03";
  // Declared outside the loop, so the timing covers parsing without constructing these objects
  // each time.
  text::FieldList fields;
  text::DelimiterNumbers numbers;
  int count = 0;
  for (auto _ : state) {
    text::parse(text::Text(line.data(), line.size(), 2056), ",", count, numbers, fields);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_ParseDataLine);

}  // namespace
