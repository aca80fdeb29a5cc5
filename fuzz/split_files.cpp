// Fuzz target: the files gridmean-split reads back from an earlier step, its
// manifests and the work folder's layout.
//
// Input: one control byte (bit 0: a layout, else a manifest), then the
// file's text. A text that is taken must give a manifest (layout) whose own
// text is taken again and gives the same text: nothing read is lost or
// changed on the way back, and reading never fails otherwise than by
// saying no.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "split/layout.hpp"
#include "split/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    split::Layout layout;
    if (!split::parse_layout(text, layout)) return 0;
    const std::string once = split::layout_text(layout);
    split::Layout again;
    FUZZ_CHECK(split::parse_layout(once, again) && split::layout_text(again) == once,
               "a layout's own text does not read back: " + fuzz::show(once));
  } else {
    split::Manifest m;
    std::string why;
    if (!split::parse_manifest(text, "manifest", m, why)) {
      FUZZ_CHECK(!why.empty(), "a manifest turned away without a reason");
      return 0;
    }
    for (const split::OutputFile& f : m.series) FUZZ_CHECK(f.head <= f.bytes, "a header longer than its file");
    const std::string once = split::manifest_text(m);
    split::Manifest again;
    FUZZ_CHECK(split::parse_manifest(once, "manifest", again, why) && split::manifest_text(again) == once,
               "a manifest's own text does not read back: " + fuzz::show(once) + " " + why);
  }
  return 0;
}
