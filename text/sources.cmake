# The sources of the text layer, shared by the main build and the fuzz build.
set(gridmean_text_sources
    build_text.cpp chunk_exchange.cpp diagnostic.cpp field_read.cpp fields.cpp line_input.cpp reads.cpp render.cpp run_end.cpp
    same_file.cpp streams.cpp)
list(TRANSFORM gridmean_text_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
