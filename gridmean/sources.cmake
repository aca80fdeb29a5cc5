# The sources of the tool's core (all but its main), shared by the main build
# and the fuzz build.
set(gridmean_core_sources
    cell_location.cpp kept_renderings.cpp line_report.cpp loader.cpp placed_series.cpp plain_record.cpp record_columns.cpp record_plan.cpp run.cpp series_files.cpp series_sink.cpp store.cpp window_mean.cpp window_span.cpp)
list(TRANSFORM gridmean_core_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
