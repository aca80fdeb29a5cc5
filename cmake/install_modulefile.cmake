# Run by cmake --install (see modulefile.cmake): GM_VERSION, GM_TEMPLATES
# (the folder of the two templates) and GM_STAGING (a folder of the build)
# are set before. A prefix that the files could not quote (a brace or a
# backslash for Tcl's braces, ]==] for Lua's long string) gets no module
# file and a warning; the rest of the install goes on.
set(GM_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(GM_PREFIX MATCHES "[{}\\\\]" OR GM_PREFIX MATCHES "]==]")
  message(WARNING "no module file written: the prefix ${GM_PREFIX} holds a brace, a backslash or ]==]")
  return()
endif()
# Made in a folder of this install's own, as two installs of one build can
# run at once.
string(RANDOM LENGTH 12 GM_TOKEN)
set(GM_STAGED "${GM_STAGING}/${GM_TOKEN}")
configure_file("${GM_TEMPLATES}/gridmean.modulefile.tcl.in" "${GM_STAGED}/${GM_VERSION}" @ONLY)
configure_file("${GM_TEMPLATES}/gridmean.modulefile.lua.in" "${GM_STAGED}/${GM_VERSION}.lua" @ONLY)
file(INSTALL "${GM_STAGED}/${GM_VERSION}" "${GM_STAGED}/${GM_VERSION}.lua"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/modulefiles/gridmean")
file(REMOVE_RECURSE "${GM_STAGED}")
