# The window helpers: gridmean_windows, gridmean_pregnancy and weights = "days".

test_that("gridmean_windows turns dates into window columns", {
  w <- gridmean_windows(as.Date(c("1999-11-15", "2002-10-01", NA)), c("2000-03-02", "2004-06-30", "2001-01-01"))
  expect_identical(names(w), c("year.in", "month.in", "year.out", "month.out"))
  expect_identical(unlist(w[1, ]), c(year.in = 1999L, month.in = 11L, year.out = 2000L, month.out = 3L))
  expect_identical(unlist(w[2, ]), c(year.in = 2002L, month.in = 10L, year.out = 2004L, month.out = 6L))
  expect_identical(is.na(unlist(w[3, ])), c(year.in = TRUE, month.in = TRUE, year.out = FALSE, month.out = FALSE))
})

test_that("windows keep the order and length of a shuffled, filtered or concatenated cohort", {
  data <- sample_data()
  cohort <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  cohort <- cohort[setdiff(names(cohort), c("year.in", "month.in", "year.out", "month.out"))]
  set.seed(5)
  cohort$start <- as.Date("1999-06-01") + sample(0:1100, nrow(cohort), replace = TRUE)
  cohort$end <- cohort$start + sample(30:400, nrow(cohort), replace = TRUE)
  variants <- list(shuffled = cohort[order(cohort$start), ], filtered = cohort[cohort$idnumber %% 3 != 0, ],
                   concatenated = rbind(cohort[1:25, ], cohort[10:nrow(cohort), ]))
  for (name in names(variants)) {
    frame <- variants[[name]]
    records <- cbind(frame, gridmean_windows(frame$start, frame$end))
    expect_identical(nrow(records), nrow(frame), label = name)
    expect_identical(records$year.in, as.integer(format(records$start, "%Y")), label = name)
    expect_identical(records$month.out, as.integer(format(records$end, "%m")), label = name)
    result <- gridmean_run(records, data, program = programs(), missing = "zero")
    expect_identical(result$verdicts$row, seq_len(nrow(records)), label = name)
    expect_identical(result$summary$idnumber, records$idnumber[result$summary$row], label = name)
  }
})

test_that("pregnancy windows", {
  # The Python package's tests hold the same cases.
  cases <- list(
    list("2001-03-15", NULL, 39, c(13, 27), c("2000-06-15", "2001-03-15", "2000-06-15", "2000-09-13",
                                             "2000-09-14", "2000-12-20", "2000-12-21", "2001-03-15")),
    list("2000-07-01", "1999-09-25", NULL, c(13, 27), c("1999-09-25", "2000-07-01", "1999-09-25", "1999-12-24",
                                                        "1999-12-25", "2000-03-31", "2000-04-01", "2000-07-01")),
    list("2002-01-20", NULL, 22, c(13, 27), c("2001-08-19", "2002-01-20", "2001-08-19", "2001-11-17",
                                             "2001-11-18", "2002-01-20", NA, NA)),
    list("2001-05-01", NULL, 40, c(12, 26), c("2000-07-25", "2001-05-01", "2000-07-25", "2000-10-16",
                                             "2000-10-17", "2001-01-22", "2001-01-23", "2001-05-01")),
    list(NA, NULL, 40, c(13, 27), rep(NA_character_, 8))
  )
  for (case in cases) {
    w <- gridmean_pregnancy(as.Date(case[[1]]), conception = if (!is.null(case[[2]])) as.Date(case[[2]]),
                            gestation_weeks = case[[3]], trimester_weeks = case[[4]])
    expect_identical(w$window, c("pregnancy", "trimester1", "trimester2", "trimester3"))
    expect_identical(w$row, rep(1L, 4))
    expect_identical(as.character(as.vector(rbind(format(w$start), format(w$end)))), case[[5]])
    expect_identical(w$year.in, as.integer(format(w$start, "%Y")))
  }
})

test_that("day weights", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  records <- records[setdiff(names(records), c("year.in", "month.in", "year.out", "month.out"))]
  set.seed(9)
  records$start <- as.Date("1999-10-01") + sample(0:1200, nrow(records), replace = TRUE)
  records$end <- records$start + sample(0:200, nrow(records), replace = TRUE)
  weighted <- gridmean_run(records, data, weights = "days", series = TRUE, program = programs(), missing = "zero")
  plain <- gridmean_run(cbind(records, gridmean_windows(records$start, records$end)), data, series = TRUE,
                        program = programs(), missing = "zero")
  s <- plain$series
  expect_identical(weighted$summary$row, plain$summary$row)
  for (k in seq_len(nrow(weighted$summary))) {
    r <- weighted$summary$row[k]
    for (column in c("pm25", "no2")) {
      mine <- s[s$row == r & s$column == column, ]
      first <- as.Date(sprintf("%04d-%02d-01", mine$year, mine$month))
      last <- as.Date(sprintf("%04d-%02d-01", (mine$year * 12 + mine$month) %/% 12,
                              (mine$year * 12 + mine$month) %% 12 + 1)) - 1
      days <- as.numeric(pmin(records$end[r], last) - pmax(records$start[r], first)) + 1
      expect_equal(weighted$summary[[column]][k], sum(days * mine$value) / sum(days), tolerance = 1e-12)
    }
    clipped <- as.integer(min(records$end[r], as.Date("2002-12-31")) -
                            max(records$start[r], as.Date("2000-01-01"))) + 1L
    expect_identical(weighted$summary$days_in_period[k], clipped)
  }
})
