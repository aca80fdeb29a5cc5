// The monthly grid store: every value of every monthly file of the period in
// memory, with the presence mask of the cells and the per-record window sums.
//
// The values, by (k, month, year, ix, iy, domain), are laid out with the value column
// fastest, so all values of one cell and month lie side by side. An element
// that no monthly file gave is 0.0; a loaded one is never below the floor.
//
// Once loaded, the store can keep the series rows' renderings of its values
// (keep_renderings, see kept_renderings.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gridmean/config.hpp"
#include "gridmean/kept_renderings.hpp"
#include "text/fields.hpp"

namespace gridmean {

class MonthlyGridStore {
 public:
  MonthlyGridStore() = default;
  ~MonthlyGridStore();
  MonthlyGridStore(const MonthlyGridStore&) = delete;
  MonthlyGridStore& operator=(const MonthlyGridStore&) = delete;

  // Creates field and cavg for nvalues value columns, all 0.0. Ends the run
  // when the size cannot be represented or the memory cannot be had.
  void create(int nvalues);
  bool exists() const { return field_ != nullptr; }
  int nvalues() const { return nvalues_; }

  // The nvalues() values of one cell and month.
  float* cell_month(int month, int year, int ix, int iy, int domain) {
    return field_ + offset(month, year, ix, iy, domain);
  }
  const float* cell_month(int month, int year, int ix, int iy, int domain) const {
    return field_ + offset(month, year, ix, iy, domain);
  }

  std::int32_t& mask(int ix, int iy, int domain) {
    return mask_[(ix - 1) + kGridX * ((iy - 1) + kGridY * (domain - 1))];
  }
  std::int32_t mask(int ix, int iy, int domain) const {
    return mask_[(ix - 1) + kGridX * ((iy - 1) + kGridY * (domain - 1))];
  }

  float* cavg() { return cavg_; }

  // The cells of the three domains (ix 1..nx, iy 1..ny each), numbered
  // 0..kDomainCells-1 domain by domain, row by row: a located cell's number
  // in the kept renderings.
  static constexpr std::size_t kDomainCells = [] {
    std::size_t n = 0;
    for (int d = 1; d <= kDomains; ++d) n += static_cast<std::size_t>(kDomainTable[d].nx * kDomainTable[d].ny);
    return n;
  }();
  static std::size_t domain_cell(int ix, int iy, int domain) {
    constexpr auto first = [] {
      struct Table {
        std::size_t n[kDomains + 1];
      } t{};
      for (int d = 2; d <= kDomains; ++d) {
        t.n[d] = t.n[d - 1] + static_cast<std::size_t>(kDomainTable[d - 1].nx * kDomainTable[d - 1].ny);
      }
      return t;
    }();
    return first.n[domain] + static_cast<std::size_t>((ix - 1) + kDomainTable[domain].nx * (iy - 1));
  }

  // Sizes the kept renderings for the loaded values (after the load, once),
  // up to the arena's bound.
  void keep_renderings(std::size_t bound = kKeptBound);
  // The kept e12.3 codes of a located cell (inside its domain's extent),
  // month-major, all columns, from 2000-01; nullptr when none are kept for
  // it.
  text::E12Code* kept_codes(int ix, int iy, int domain) { return kept_.codes(domain_cell(ix, iy, domain)); }
  const KeptRenderings& kept() const { return kept_; }

  const std::int32_t* mask_address(int ix, int iy, int domain) const {
    return &mask_[(ix - 1) + kGridX * ((iy - 1) + kGridY * (domain - 1))];
  }

  // The column names and count of the monthly header read last.
  text::FieldList hdr;
  int nfield = 0;

 private:
  std::size_t offset(int month, int year, int ix, int iy, int domain) const {
    return static_cast<std::size_t>(nvalues_) *
           static_cast<std::size_t>(
               (month - 1) +
               kMonths * ((year - iyear_first) + kYears * ((ix - 1) + kGridX * ((iy - 1) + kGridY * (domain - 1)))));
  }

  int nvalues_ = 0;
  float* field_ = nullptr;
  float* cavg_ = nullptr;
  KeptRenderings kept_;
  std::int32_t mask_[kGridX * kGridY * kDomains] = {};
};

}  // namespace gridmean
