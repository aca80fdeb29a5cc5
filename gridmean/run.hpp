// The run driver: the whole run in its fixed order. Load the monthly files,
// write the summary header, open the series files, identify the record
// columns, then locate and process every record line of standard input;
// the series sink is ended by the run's end (text::RunCloser).
#pragma once

namespace gridmean {

class SeriesSink;

// Does not return: the run ends normally, with a stop or with an error.
// The series lines go to `series` (series_sink.hpp), which the program's
// main has made the run's closer (text::close_first).
[[noreturn]] void run(SeriesSink& series);

}  // namespace gridmean
