// The run driver: the whole run in its fixed order. Load the monthly files,
// write the summary header, open the series files, identify the record
// columns, then locate and process every record line of standard input;
// close the series files at the end of input.
#pragma once

namespace gridmean {

class PlacedSeries;

// Does not return: the run ends normally, with a stop or with an error.
// With `placed`, the series lines are written in place for gridmean-split
// (placed_series.hpp) when the record phase ends, however it ends.
[[noreturn]] void run(PlacedSeries* placed = nullptr);

}  // namespace gridmean
