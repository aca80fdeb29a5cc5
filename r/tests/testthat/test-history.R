# gridmean_history: residential histories weighted by the days at each address.

test_that("a residential history shares the month of a move", {
  data <- sample_data()
  place <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  located <- gridmean_run(place, data, program = programs(), missing = "zero")$summary
  located <- located[!duplicated(paste(located$GridX, located$GridY)), ]
  a <- place[located$row[1], ]
  b <- place[located$row[2], ]
  segments <- data.frame(idnumber = c(7, 7, 8), latitude = c(a$latitude, b$latitude, b$latitude),
                         longitude = c(a$longitude, b$longitude, b$longitude),
                         start = as.Date(c("1999-01-01", "2001-02-10", "2000-01-01")),
                         end = as.Date(c("2001-02-09", "2003-01-01", "2002-12-31")))
  windows <- data.frame(idnumber = c(7, 8, 9), start = as.Date(c("2000-11-01", "2000-05-05", "2001-01-01")),
                        end = as.Date(c("2001-06-30", "2000-08-01", "2001-02-01")))
  h <- gridmean_history(segments, windows, data, program = programs())
  expect_identical(h$idnumber, c(7, 8, 9))
  expect_identical(h$days_asked, c(242L, 89L, 32L))
  expect_identical(h$days_in_period, c(242L, 89L, 0L))
  expect_true(all(is.nan(c(h$pm25[3], h$no2[3]))))
  both <- data.frame(idnumber = 1:2, latitude = c(a$latitude, b$latitude), longitude = c(a$longitude, b$longitude),
                     year.in = 2000, month.in = 11, year.out = 2001, month.out = 6)
  s <- gridmean_run(both, data, series = TRUE, program = programs())$series
  spans <- list(as.Date(c("2000-11-01", "2001-02-09")), as.Date(c("2001-02-10", "2001-06-30")))
  for (column in c("pm25", "no2")) {
    weighted <- 0
    total <- 0
    for (row in 1:2) {
      mine <- s[s$row == row & s$column == column, ]
      first <- as.Date(sprintf("%04d-%02d-01", mine$year, mine$month))
      last <- as.Date(sprintf("%04d-%02d-01", (mine$year * 12 + mine$month) %/% 12,
                              (mine$year * 12 + mine$month) %% 12 + 1)) - 1
      days <- pmax(as.numeric(pmin(spans[[row]][2], last) - pmax(spans[[row]][1], first)) + 1, 0)
      weighted <- weighted + sum(days * mine$value)
      total <- total + sum(days)
    }
    expect_identical(total, 242)
    expect_equal(h[[column]][1], weighted / total, tolerance = 1e-12)
  }
})
