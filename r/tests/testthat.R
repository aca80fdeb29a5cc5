library(testthat)
library(gridmean)

# The progress reporter lists every warning and skip with its test and line,
# so that a check that fails on one says which.
test_check("gridmean", reporter = ProgressReporter$new(show_praise = FALSE))
