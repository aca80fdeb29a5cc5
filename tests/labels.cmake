# CTest labels: every test carries one label or more of its area and one of
# its cost, given here alone, by name, so that a new test needs no edit of
# this file when its name says what it is.
#
#   ctest -L quick          the quick loop (make check)
#   ctest -L split -LE slow an area without its slow tests
#
# A GoogleTest suite is labelled by its executable's name (all its cases
# alike); any other test by its own name. Every pattern that matches adds its
# area, so a test may belong to two (split_slurm: split and slurm). A test
# is slow when a slow pattern matches it, quick otherwise. The test
# test_labels fails on a test with no area label.
#
# Included at the top of tests/CMakeLists.txt; the tests are labelled when
# the folder's listing ends.

# Area, then the regular expression of the names it takes.
set(gridmean_test_areas
  text "^test_text$|^(e12|real)_sweep"
  coord "^test_coord$"
  core "^test_(gridmean|e2e|system)$|^conformance$"
  explain "^test_explain$|^explain_"
  sample "^test_sample$"
  split "^test_split|^split_|^snakemake_example$"
  slurm "^split_(slurm|cluster)|^test_cluster$|^snakemake_example$"
  packages "^package_"
  docs "^readme_|^docs_|^install_and_manual_pages$|^install_modulefile$"
  tooling "^layering|^test_sources_listed$|^shellcheck$|^make_test_verdict$|^one_version$|^test_labels$|^lint_")

# The tests that take several seconds or more each (the Slurm clusters, R CMD
# check, the split's whole-run comparisons): make test runs them, make check
# does not.
set(gridmean_slow_tests "^split_(run|faults|slurm|cluster)|^package_|^test_cluster$|^snakemake_example$")

# The area names alone, for test_labels.
set(gridmean_test_area_names "")
list(LENGTH gridmean_test_areas gridmean_test_areas_length)
math(EXPR gridmean_test_areas_last "${gridmean_test_areas_length} - 2")
foreach(index RANGE 0 ${gridmean_test_areas_last} 2)
  list(GET gridmean_test_areas ${index} area)
  list(APPEND gridmean_test_area_names ${area})
endforeach()

# OUT = the labels of the test or suite NAME.
function(gridmean_test_labels name out)
  set(labels "")
  foreach(index RANGE 0 ${gridmean_test_areas_last} 2)
    math(EXPR pattern_index "${index} + 1")
    list(GET gridmean_test_areas ${index} area)
    list(GET gridmean_test_areas ${pattern_index} pattern)
    if(name MATCHES "${pattern}")
      list(APPEND labels ${area})
    endif()
  endforeach()
  if(name MATCHES "${gridmean_slow_tests}")
    list(APPEND labels slow)
  else()
    list(APPEND labels quick)
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# Labels every test of this folder: those of add_test now, and the cases of
# each GoogleTest suite when CTest has discovered them (gtest_discover_tests
# lists a suite's cases in <suite>_TESTS, in a file CTest includes before
# this one's).
function(gridmean_label_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    gridmean_test_labels("${test}" labels)
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/suite_labels.cmake")
  set(text "")
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    gridmean_test_labels("${target}" labels)
    string(APPEND text "if(DEFINED ${target}_TESTS)\n"
                       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
                       "endif()\n")
  endforeach()
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
cmake_language(DEFER CALL gridmean_label_folder_tests)
