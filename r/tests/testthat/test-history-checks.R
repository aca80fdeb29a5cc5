# gridmean_history and gridmean_pregnancy: a verdict for every window, the
# input checked in the user's terms, the same columns whatever the input.

history_places <- function() {
  data <- sample_data()
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  v <- gridmean_explain(records, data, program = programs())
  lapply(c(located = "located", no_data_cell = "no_data_cell"),
         function(o) unlist(records[v$row[v$outcome == o][1], c("latitude", "longitude")]))
}

test_that("every window has a verdict", {
  data <- sample_data()
  p <- history_places()
  at <- p$located
  nd <- p$no_data_cell
  d <- as.Date
  segments <- data.frame(
    idnumber = c("swapped", "no place", "no data", "moved", "moved", "gap", "gap"),
    latitude = c(at[2], NA, nd[1], at[1], NA, at[1], at[1]),
    longitude = c(at[1], NA, nd[2], at[2], NA, at[2], at[2]),
    start = d(c("1999-01-01", "1999-01-01", "1999-01-01", "2000-01-01", "2000-07-01", "2000-01-01", "2000-05-01")),
    end = d(c("2003-12-31", "2003-12-31", "2003-12-31", "2000-06-30", "2000-12-31", "2000-03-31", "2000-12-31")))
  cases <- data.frame(
    idnumber = c("swapped", "no place", "no data", "moved", "gap", "nobody", "moved", "moved"),
    start = d(c("2001-01-01", "2001-01-01", "2001-01-01", "2000-06-01", "2000-03-01", "2001-01-01", "2005-01-01", NA)),
    end = d(c("2001-03-31", "2001-03-31", "2001-03-31", "2000-07-30", "2000-05-31", "2001-01-31", "2005-01-31", NA)),
    verdict = c("outside_domains", "missing_place", "no_data_cell", "located", "located", "no_segment",
                "window_outside_period", "no_window"),
    days_no_segment = c(0, 0, 0, 0, 30, 31, 0, 0), days_missing_place = c(0, 90, 0, 30, 0, 0, 0, 0),
    days_outside_domains = c(90, 0, 0, 0, 0, 0, 0, 0), days_no_data_cell = c(0, 0, 90, 0, 0, 0, 0, 0))
  for (missing in c("zero", "omit")) {
    h <- suppressWarnings(gridmean_history(segments, cases[1:3], data, program = programs(), missing = missing))
    expect_identical(h$idnumber, cases$idnumber)
    expect_identical(as.character(h$verdict), cases$verdict)
    for (column in c("days_no_segment", "days_missing_place", "days_outside_domains", "days_no_data_cell"))
      expect_identical(h[[column]], as.integer(cases[[column]]), label = column)
    expect_identical(!is.na(h$pm25), cases$verdict == "located")
  }
  expect_identical(is.na(h$days_asked), c(rep(FALSE, 7), TRUE))
  expect_warning(gridmean_history(segments, cases[1:3], data, program = programs(), missing = "zero"),
                 "segments rows 1: latitude beyond 90 degrees: latitude and longitude swapped\\?",
                 class = "gridmean_places_warning")
  h <- suppressWarnings(gridmean_history(segments[-1, ], cases[4, 1:3], data, program = programs(),
                                         min_coverage = 0.6))
  expect_identical(as.character(h$verdict), "below_coverage")
})

test_that("input is refused in the user's terms", {
  data <- sample_data()
  at <- history_places()$located
  segments <- data.frame(idnumber = c("a", "a"), latitude = unname(at[1]), longitude = unname(at[2]),
                         start = as.Date(c("2000-01-01", "2001-01-01")), end = as.Date(c("2000-12-31", "2001-12-31")))
  windows <- data.frame(idnumber = "a", start = as.Date("2000-02-01"), end = as.Date("2001-05-31"))
  cases <- list(
    list(segments[c(1, 1), ], windows, "segments of one person overlap: rows 1 and 2"),
    list(transform(segments, start = as.Date(c("2002-01-01", "2000-01-01"))), windows,
         "segments: end before start in rows 1"),
    list(transform(segments, start = as.Date(c(NA, "2001-01-01"))), windows,
         "segments column 'start': missing dates in rows 1"),
    list(transform(segments, start = c("01/02/2000", "2001-01-01")), windows,
         "segments column 'start': text that is not a date YYYY-MM-DD in rows 1 .*not guessed"),
    list(segments, transform(windows, end = "31/12/2001"), "windows column 'end': text that is not a date"),
    list(stats::setNames(segments, sub("longitude", "longtitude", names(segments))), windows,
         "segments lack the column\\(s\\) longitude; gridmean_history needs idnumber, start and end"),
    list(transform(segments, latitude = c(37.8, Inf)), windows,
         "segments cannot be given to gridmean:\n  column 'latitude': values that are not finite numbers in rows 2\n"),
    list(segments, windows[c("idnumber", "end")], "windows lack the column\\(s\\) start"))
  for (case in cases)
    expect_error(gridmean_history(case[[1]], case[[2]], data, program = programs()), case[[3]])
  expect_error(gridmean_pregnancy(as.Date("2001-03-15"), conception = as.Date("2001-05-01")),
               "pregnancies outside 20 to 45 weeks from conception to birth in rows 1")
  expect_error(gridmean_pregnancy(as.Date("2001-03-15"), gestation_weeks = 280),
               "rows 1 .*the first lasts 280 weeks.*weeks given in days")
  expect_error(gridmean_pregnancy(as.Date("2001-03-15"), conception = "01/06/2000"),
               "conception: text that is not a date YYYY-MM-DD")
  tz <- as.POSIXct("2001-03-15 23:30", tz = "America/Los_Angeles")
  expect_identical(gridmean_pregnancy(tz, gestation_weeks = 40)$end[1], as.Date("2001-03-15"))
})

test_that("the same columns and types whatever the input, and text identifiers come back unchanged", {
  data <- sample_data()
  at <- history_places()$located
  segments <- data.frame(idnumber = 7, latitude = unname(at[1]), longitude = unname(at[2]),
                         start = as.Date("2000-01-01"), end = as.Date("2002-12-31"))
  windows <- data.frame(idnumber = c(7, 8), start = as.Date("2000-02-01"), end = as.Date("2000-05-31"))
  full <- gridmean_history(segments, windows, data, program = programs())
  expect_true("pm25" %in% names(full))
  for (case in list(list(segments[0, ], windows), list(segments, windows[0, ]), list(segments[0, ], windows[0, ]))) {
    h <- gridmean_history(case[[1]], case[[2]], data, program = programs())
    expect_identical(names(h), names(full))
    expect_identical(unname(vapply(h, function(x) class(x)[1], "")), unname(vapply(full, function(x) class(x)[1], "")))
    expect_identical(nrow(h), nrow(case[[2]]))
  }
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  records$idnumber <- paste0("person-", records$idnumber)
  s <- suppressWarnings(gridmean_run(records, data, program = programs()))$summary
  expect_identical(s$idnumber, records$idnumber[s$row])
})
