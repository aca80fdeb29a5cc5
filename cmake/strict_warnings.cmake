# The warnings the programs' own sources compile clean under, as errors with
# GRIDMEAN_WERROR (make build, make sanitize and make fuzz set it). The main
# build gives them to the targets of text/, coord/, gridmean/, explain/ and
# sample/, the fuzz build (clang++) to the sources of text/, coord/ and
# gridmean/ it instruments. Tests, fuzz targets and benchmarks keep the common
# -Wall -Wextra.
set(GRIDMEAN_STRICT_WARNINGS -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wcast-qual)
if(GRIDMEAN_WERROR)
  list(APPEND GRIDMEAN_STRICT_WARNINGS -Werror)
endif()
