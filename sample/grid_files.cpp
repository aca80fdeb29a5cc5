/*
 * Writes one CSV file per month and domain, filled with synthetic values that depend only on the
 * settings. The columns, the value model and the set of listed cells are fixed before the first
 * file, so all months share them. Each file then walks its domain row by row, skips unlisted and
 * missing cells, and scales the model's value by a little noise. The random choices come from
 * streams derived from the one seed, with separate labels for cells, months and model.
 */
#include "sample/grid_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

#include "gridmean/monthly_name.hpp"
#include "sample/domains.hpp"
#include "sample/notation.hpp"
#include "sample/output_file.hpp"
#include "sample/random.hpp"
#include "sample/value_model.hpp"

namespace sample {
namespace {

constexpr std::uint64_t kCellsStream = 0x63656C6C73;
constexpr std::uint64_t kMonthStream = 0x6D6F6E7468;
constexpr std::uint64_t kModelStream = 0x6D6F64656C;

// Values spread around the smooth field by up to this share.
constexpr double kNoise = 0.06;
// Share of values reported as 0 (below the detection limit).
constexpr double kZeroShare = 0.001;

// Scales a share to the range of a 32-bit draw, which passes when it is below the result. A share
// of 0 gives 0, which no draw is below; a share of 1 gives 2^32, above every draw; 0.001 gives
// 4294967.
std::uint64_t share_threshold(double share) {
  return static_cast<std::uint64_t>(std::ldexp(std::min(std::max(share, 0.0), 1.0), 32));
}

// Which cells of a domain the files list: exactly round(share * cells) of
// them, chosen at random. share is 0 to 1, so keep is 0 to n.
std::vector<bool> present_cells(std::size_t domain, double share, std::uint64_t seed) {
  const auto n = static_cast<std::size_t>(kDomains[domain].cells());
  const auto keep = static_cast<std::size_t>(std::llround(share * static_cast<double>(n)));
  std::vector<bool> present(n, keep == n);
  if (keep == n) return present;
  // A shuffle stopped after keep steps: step i swaps a cell from positions i to n - 1 into place
  // i, so no cell is picked twice and exactly keep flags are set.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  Rng rng(stream_seed(seed, kCellsStream, domain));
  for (std::size_t i = 0; i < keep; ++i) {
    const std::size_t j = i + rng.below(n - i);
    std::swap(order[i], order[j]);
    present[order[i]] = true;
  }
  return present;
}

}  // namespace

std::string grid_file_name(std::size_t domain, int year, int month) {
  return std::string(gridmean::MonthlyName(year, month, static_cast<int>(domain) + 1).view());
}

GridSummary write_grid_files(const GridSettings& s) {
  const std::vector<Column> columns = make_columns(s.columns);
  const ValueModel model(columns, stream_seed(s.seed, kModelStream));
  const std::string eol = s.crlf ? "\r\n" : "\n";

  std::string header = "GridX,GridY";
  for (const Column& c : columns) header += "," + c.name;
  header += eol;

  std::vector<bool> present[kDomains.size()];
  for (std::size_t d = 0; d < kDomains.size(); ++d) present[d] = present_cells(d, s.cells, s.seed);

  const std::uint64_t zero_below = share_threshold(kZeroShare);
  const std::uint64_t rare_below = share_threshold(s.rare);
  // Bounds a whole line, each field taking at most 32 characters and a comma: with 10 columns and
  // LF that is 12 * 33 + 1 = 397. The writes below do no checks of their own.
  const std::size_t line_room = (2 + columns.size()) * (kMaxNumberChars + 1) + eol.size();

  GridSummary summary;
  for (int year = kFirstYear; year <= kLastYear; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const auto t = static_cast<std::size_t>((year - kFirstYear) * 12 + month - 1);
      for (std::size_t d = 0; d < kDomains.size(); ++d) {
        const Domain& dom = kDomains[d];
        // The stream is keyed by month index (0 to 35) and domain, so a file's draws do not depend
        // on the files written before it.
        Rng rng(stream_seed(s.seed, kMonthStream, t, d));
        OutputFile out(s.out_dir + "/" + grid_file_name(d, year, month));
        out.put(header);
        for (int iy = 1; iy <= dom.ny; ++iy) {
          for (int ix = 1; ix <= dom.nx; ++ix) {
            const std::size_t cell = dom.cell(ix, iy);
            if (!present[d][cell]) continue;
            if (s.missing > 0.0 && rng.uniform() < s.missing) continue;
            char* p = out.reserve(line_room);
            p = write_int(p, ix);
            *p++ = ',';
            p = write_int(p, iy);
            for (std::size_t c = 0; c < columns.size(); ++c) {
              const double noise = 1.0 + kNoise * (2.0 * rng.uniform() - 1.0);
              // One draw serves two decisions: the high half picks zeros and the form of a rare
              // notation, the low half decides whether the notation is rare. The noise is drawn
              // even for a zero, so each value uses exactly two draws and later values stay in
              // step.
              const std::uint64_t draw = rng.next();
              const std::uint64_t high = draw >> 32, low = draw & 0xFFFFFFFFu;
              const double v = high < zero_below ? 0.0 : model.value(d, c, cell, t) * noise;
              *p++ = ',';
              p = write_value(p, v, columns[c].sci_digits, low < rare_below, static_cast<std::uint32_t>(high));
            }
            for (char ch : eol) *p++ = ch;
            out.commit(p);
            ++summary.lines;
          }
        }
        out.close();
        ++summary.files;
      }
    }
  }
  return summary;
}

}  // namespace sample
