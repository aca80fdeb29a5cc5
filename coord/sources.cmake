# The sources of the projections, shared by the main build and the fuzz build.
set(gridmean_coord_sources chain.cpp lambert.cpp utm.cpp)
list(TRANSFORM gridmean_coord_sources PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
