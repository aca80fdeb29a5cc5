# Months without data: counted as 0 or left out, and the coverage threshold,
# checked from the monthly files.

# A value as gridmean reads it (1.25E+01, 1.25D+01, 1.25+1); nothing usable
# is the floor 1e-30.
monthly_number <- function(text) {
  t <- sub("^([+-]?[0-9.]+)([+-][0-9]+)$", "\\1e\\2", gsub("[DdQq]", "e", trimws(text)))
  v <- suppressWarnings(as.numeric(t))
  pmax(ifelse(is.na(v), 1e-30, v), 1e-30)
}

# pm25 by "domain GridX GridY serial".
monthly_pm25 <- function(data) {
  values <- list()
  for (year in 2000:2002) for (month in 1:12) for (domain in c("SFBA", "SAC", "LA")) {
    f <- read.csv(file.path(data, sprintf("PM_Jorv_%s1KM.%04d%02d.csv", domain, year, month)),
                  colClasses = "character", strip.white = TRUE)
    values[[length(values) + 1]] <- stats::setNames(monthly_number(f$pm25),
                                                    paste(domain, as.integer(f$GridX), as.integer(f$GridY),
                                                          year * 12 + month - 1))
  }
  unlist(values)
}

test_that("means by hand: months without data counted as 0, left out, and under the threshold", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  pm25 <- monthly_pm25(data)
  expect_warning(zero <- gridmean_run(records, data, program = programs())$summary,
                 "of [0-9]+ means count months without data as 0", class = "gridmean_missing_months")
  expect_no_warning(omit <- gridmean_run(records, data, program = programs(), missing = "omit")$summary)
  expect_no_warning(asked <- gridmean_run(records, data, program = programs(), missing = "zero")$summary)
  expect_identical(asked, zero)
  quiet <- gridmean_run(records, data, program = programs(), missing = "omit", explain = FALSE)$summary
  expect_identical(quiet$pm25, omit$pm25)
  partial <- 0
  for (k in seq_len(nrow(zero))) {
    r <- records[zero$row[k], ]
    months <- max(r$year.in * 12 + r$month.in - 1, 24000):min(r$year.out * 12 + r$month.out - 1, 24035)
    have <- pm25[paste(zero$domain[k], zero$GridX[k], zero$GridY[k], months)]
    have <- have[!is.na(have)]
    expect_equal(zero$pm25[k], sum(have) / length(months), tolerance = 5e-3)
    expect_equal(omit$pm25[k], sum(have) / length(have), tolerance = 5e-3)
    partial <- partial + (length(have) < length(months))
  }
  expect_gte(partial, 3)
  share <- 1 - zero$months_without_data / zero$months_in_period
  cut <- max(share[share < 1]) + 1e-9
  for (missing in c("zero", "omit")) {
    s <- suppressWarnings(gridmean_run(records, data, program = programs(), missing = missing,
                                       min_coverage = cut)$summary)
    expect_identical(is.na(s$pm25), share < cut)
  }
  expect_error(gridmean_run(records, data, program = programs(), missing = "drop"), 'missing must be "zero"')
  expect_error(gridmean_run(records, data, program = programs(), min_coverage = 2), "min_coverage must be")
})
