# Signals that land on the calling session while it hands its table to the
# programs.

test_that("the record table arrives whole under R's profiler", {
  data <- sample_data()
  folder <- tempfile("gridmean-records-")
  stopifnot(system2(file.path(programs(), "gridmean-sample"),
                    c("--out", folder, "--no-grids", "--records", "100000", "--seed", "7"), stdout = FALSE) == 0)
  records <- read.csv(file.path(folder, "records.csv"), check.names = FALSE)
  clean <- gridmean_run(records, data, missing = "zero")
  means <- setdiff(names(clean$summary), c("idnumber", "domain", "months_asked", "months_in_period",
                                           "months_without_data"))
  # Bytes lost mid-line stop gridmean; lost on a line's end, they drop records.
  for (explain in c(FALSE, TRUE, FALSE)) {
    Rprof(tempfile(), interval = 0.001)
    got <- tryCatch(gridmean_run(records, data, explain = explain, missing = "zero"), finally = Rprof(NULL))
    expect_identical(got$summary[means], clean$summary[means])
    if (explain) expect_identical(got$verdicts, clean$verdicts)
  }
})
