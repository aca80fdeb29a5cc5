/*
 * Gives a run one of two ways to get its series files out, behind one interface. The copied way
 * only hands the follow option to the merge's targets and ignores the later calls. The in-place
 * way passes each line the runner hears to InPlace, whose answers go back to a chunk through the
 * runner's tell.
 */
#include "split/series_output.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "split/files.hpp"
#include "split/in_place.hpp"
#include "split/mode_setup.hpp"

namespace split {

namespace {

class Copied final : public SeriesOutput {
 public:
  explicit Copied(const Options& o) : follow_(o.follow) {}
  void start(ChunkRunner&, MergeTargets& targets) override { targets.follow = follow_; }
  void ended(std::uint64_t) override {}
  void finish(std::uint64_t) override {}
  void abandon() override {}

 private:
  bool follow_;
};

class WrittenInPlace final : public SeriesOutput {
 public:
  WrittenInPlace(const Options& o, ChunkTable& table, const Inputs& inputs)
      : out_(o.out), lines_(table, o.out, {summary_target(o.summary, o.out)}, inputs) {}
  void start(ChunkRunner& runner, MergeTargets& targets) override {
    // The path is made absolute because a chunk changes into its own folder before gridmean runs.
    // The callback holds this object and the runner by reference, so both must outlive any pump
    // that hears a line.
    runner.place_series(absolute(out_), [this, &runner](std::uint64_t k, std::string_view line) {
      lines_.heard(k, line, [&runner](std::uint64_t to, const std::string& text) { runner.tell(to, text); });
    });
    // The chunks have no series files of their own to follow.
    targets.follow = false;
  }
  void ended(std::uint64_t k) override { lines_.ended(k); }
  void finish(std::uint64_t last) override { lines_.finish(last); }
  void abandon() override { lines_.abandon(); }

 private:
  std::string out_;
  InPlace lines_;
};

}  // namespace

std::unique_ptr<SeriesOutput> series_output_for(const Options& o, ChunkTable& table, const Inputs& inputs) {
  if (o.parts || !o.in_place) return std::make_unique<Copied>(o);
  return std::make_unique<WrittenInPlace>(o, table, inputs);
}

}  // namespace split
