library(testthat)
library(gridmean)

test_check("gridmean")
