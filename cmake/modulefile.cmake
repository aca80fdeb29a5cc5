# The install writes module files: PREFIX/share/modulefiles/gridmean/VERSION
# in Tcl, read by environment-modules (and by Lmod), and VERSION.lua beside
# it, which Lmod takes first (its Tcl reader fails on a path with a blank).
# Both name the prefix the programs were installed under (cmake --install
# --prefix included; DESTDIR is honoured and left out of the files' text).
# The work is done at install time by install_modulefile.cmake.
install(CODE "set(GM_VERSION \"${PROJECT_VERSION}\")
set(GM_TEMPLATES \"${CMAKE_CURRENT_LIST_DIR}\")
set(GM_STAGING \"${PROJECT_BINARY_DIR}/modulefile\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install_modulefile.cmake")
