# gridmean_run and gridmean_explain against the programs run by hand.

located_verdicts <- function(run) run$verdicts[run$verdicts$outcome == "located", ][seq_along(run$fields), ]

expect_equal_to_cli <- function(result, run, explain) {
  names <- run$names[-(1:3)]
  s <- result$summary
  expect_identical(names(s), c("row", "idnumber", "domain", "GridX", "GridY", names))
  expect_identical(nrow(s), length(run$fields))
  want <- do.call(rbind, lapply(run$fields, function(f) as.numeric(f[seq_len(3 + length(names))])))
  got <- as.matrix(s[, c("idnumber", "GridX", "GridY", names)])
  dimnames(got) <- NULL
  expect_identical(got, unname(want))
  located <- located_verdicts(run)
  expect_identical(s$row, as.integer(located$line) - 1L)
  if (explain) {
    expect_identical(as.character(s$domain), located$domain)
    v <- result$verdicts
    expect_identical(v$row, as.integer(run$verdicts$line) - 1L)
    for (column in c("idnumber", "outcome", "domain", "ix", "iy", "months"))
      expect_identical(ifelse(is.na(v[[column]]), "", as.character(v[[column]])), run$verdicts[[column]],
                       label = column)
    for (column in c("x_km", "y_km"))
      expect_identical(v[[column]], suppressWarnings(as.numeric(run$verdicts[[column]])), label = column)
  }
  if (!is.null(result$series)) {
    want <- list()
    per_column <- lapply(setNames(names, names), function(c) cli_series(run, c))
    for (k in seq_len(nrow(s))) {
      for (c in names) {
        r <- per_column[[c]][[k]]
        serial <- max(r$yy * 12 + r$mm - 1, 2000 * 12) + seq_along(r$values) - 1
        want[[length(want) + 1]] <- data.frame(row = s$row[k], idnumber = as.integer(r$id), column = c,
                                               year = as.integer(serial %/% 12),
                                               month = as.integer(serial %% 12 + 1), value = r$values)
      }
    }
    want <- do.call(rbind, want)
    got <- result$series
    got$column <- as.character(got$column)
    expect_identical(got, want)
  }
}

cases <- list(
  list(table = "records.csv", given_as = "frame", explain = TRUE, jobs = 1),
  list(table = "records.csv", given_as = "path", explain = FALSE, jobs = 1),
  list(table = "records_grid.csv", given_as = "frame", explain = TRUE, jobs = 1),
  list(table = "records_grid.csv", given_as = "frame", explain = FALSE, jobs = 1),
  list(table = "records.csv", given_as = "frame", explain = TRUE, jobs = 2)
)

test_that("the outputs equal those of the programs run by hand", {
  data <- sample_data()
  for (case in cases) {
    if (case$jobs > 1 && !file.exists(file.path(programs(), "gridmean-split"))) next
    path <- file.path(data, case$table)
    records <- if (case$given_as == "path") path else read.csv(path, check.names = FALSE)
    result <- gridmean_run(records, data, series = TRUE, explain = case$explain, jobs = case$jobs,
                           program = programs())
    run <- cli_run(path)
    expect_identical(c(result$status, run$status), c(0L, 0L))
    expect_identical(result$stderr, character())
    expect_true(nrow(result$summary) > 5 && nrow(result$summary) < nrow(read.csv(path)))
    expect_equal_to_cli(result, run, case$explain)
    if (!case$explain) {
      expect_null(result$verdicts)
      domain <- as.character(result$summary$domain)
      if (case$table == "records.csv") expect_true(all(is.na(domain)))
      else expect_identical(domain, read.csv(path)[["which.bb"]][result$summary$row])
    }
  }
})

test_that("base R reads and writes as data.table does", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)
  fast <- gridmean_run(records, data, series = TRUE, program = programs())
  old <- options(gridmean.base = TRUE)
  on.exit(options(old))
  expect_identical(gridmean_run(records, data, series = TRUE, program = programs()), fast)
})

test_that("gridmean_explain gives the verdicts with the input row", {
  data <- sample_data()
  path <- file.path(data, "records_grid.csv")
  v <- gridmean_explain(read.csv(path, check.names = FALSE), data, program = programs())
  run <- cli_run(path)
  expect_identical(v$row, seq_len(nrow(run$verdicts)))
  expect_identical(v$outcome, run$verdicts$outcome)
  expect_true(all(c("located", "outside_cells", "no_data_cell") %in% v$outcome))
})

test_that("a stop is a gridmean_stop error with the rows before it", {
  data <- sample_data()
  stops <- list(list("year.in", 1915, "drovik_marker4"), list("month.out", 13, "drovik_marker4"),
                list("which.bb", "sfba", "drovik_marker5"))
  for (s in stops) {
    for (explain in c(TRUE, FALSE)) {
      records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)
      records[[s[[1]]]][21] <- s[[2]]
      path <- tempfile(fileext = ".csv")
      write.csv(records, path, row.names = FALSE, quote = FALSE)
      e <- tryCatch(gridmean_run(records, data, explain = explain, program = programs()),
                    gridmean_stop = function(e) e)
      expect_s3_class(e, "gridmean_stop")
      run <- cli_run(path)
      expect_identical(e$code, s[[3]])
      expect_identical(run$stderr[length(run$stderr)], paste("STOP", s[[3]]))
      expect_identical(e$row, if (explain) 21L else NULL)
      expect_true(length(e$diagnostics) > 0 && grepl(s[[3]], conditionMessage(e)))
      expect_true(nrow(e$result$summary) > 0)
      expect_equal_to_cli(e$result, run, explain)
    }
  }
})

test_that("a run-time error is a gridmean_error error", {
  data <- sample_data()
  broken <- link_monthly(data, tempfile("monthly-"))
  file.remove(file.path(broken, "PM_Jorv_SAC1KM.200107.csv"))
  file.create(file.path(broken, "PM_Jorv_SAC1KM.200107.csv"))
  e <- tryCatch(gridmean_run(file.path(data, "records.csv"), broken, program = programs()),
                gridmean_error = function(e) e)
  expect_s3_class(e, "gridmean_error")
  expect_identical(e$status, 2L)
  expect_true(any(grepl("End of file", e$stderr)))
})

test_that("records that cannot be written are refused before anything runs, naming the rows", {
  data <- sample_data()
  good <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)[1:6, ]
  set <- function(column, rows, value) function(f) { f[[column]][rows] <- value; f }
  cases <- list(
    list(function(f) f[, setdiff(names(f), c("month.out", "which.bb"))], "lack the column(s) which.bb, month.out"),
    list(set("year.in", c(2, 5), NA), "'year.in': missing values (NA) in rows 2, 5"),
    list(set("GridX", 3, "n/a"), "'GridX': values that are not numbers in rows 3"),
    list(set("idnumber", 1, 1.5), "'idnumber': values that are not whole numbers in rows 1"),
    list(set("month.in", 4, 2^31), "'month.in': values outside -2147483648..2147483647 in rows 4"),
    list(set("which.bb", 6, "SF,BA"), "'which.bb': values holding a comma or a line end in rows 6"),
    list(set("which.bb", 6, ""), "'which.bb': missing values (NA or empty) in rows 6")
  )
  for (case in cases)
    expect_error(gridmean_run(case[[1]](good), data, program = programs()), case[[2]], fixed = TRUE)
  place <- read.csv(file.path(data, "records.csv"), check.names = FALSE)[1:5, ]
  place$latitude[3] <- Inf
  expect_error(gridmean_run(place, data, program = programs()),
               "'latitude': values that are not finite numbers in rows 3", fixed = TRUE)
})

test_that("a missing program or monthly file is an error before anything runs", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)[1:6, ]
  bin <- tempfile("bin-")
  dir.create(bin)
  file.copy(file.path(programs(), "gridmean"), bin)
  Sys.chmod(file.path(bin, "gridmean"), "755")
  expect_error(gridmean_run(records, data, program = bin), "gridmean-explain is not found", fixed = TRUE)
  partial <- link_monthly(data, tempfile("monthly-"), utils::head(gridmean_monthly_files(), -2))
  expect_error(gridmean_run(records, partial, program = programs()),
               "2 of the 108 monthly files.*PM_Jorv_SAC1KM.200212.csv")
})

test_that("the programs are found by option, environment and PATH", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)[1:6, ]
  old <- options(gridmean.program = programs())
  expect_true(nrow(gridmean_run(records, data)$summary) > 0)
  options(old)
  withr_env <- function(vars, code) {
    saved <- Sys.getenv(names(vars), unset = NA)
    do.call(Sys.setenv, as.list(vars))
    on.exit(for (n in names(saved)) if (is.na(saved[[n]])) Sys.unsetenv(n) else do.call(Sys.setenv, as.list(saved[n])))
    code
  }
  withr_env(c(GRIDMEAN = programs()), expect_true(nrow(gridmean_run(records, data)$summary) > 0))
  withr_env(c(GRIDMEAN = "", PATH = paste(programs(), Sys.getenv("PATH"), sep = ":")),
            expect_true(nrow(gridmean_run(records, data)$summary) > 0))
})

test_that("gridmean_windows turns dates into window columns", {
  w <- gridmean_windows(as.Date(c("1999-11-15", "2002-10-01", NA)), c("2000-03-02", "2004-06-30", "2001-01-01"))
  expect_identical(names(w), c("year.in", "month.in", "year.out", "month.out"))
  expect_identical(unlist(w[1, ]), c(year.in = 1999L, month.in = 11L, year.out = 2000L, month.out = 3L))
  expect_identical(unlist(w[2, ]), c(year.in = 2002L, month.in = 10L, year.out = 2004L, month.out = 6L))
  expect_identical(is.na(unlist(w[3, ])), c(year.in = TRUE, month.in = TRUE, year.out = FALSE, month.out = FALSE))
})

test_that("places are written so that they read back exactly", {
  set.seed(7)
  arbitrary <- c(runif(20000, -180, 180), rnorm(20000) * 10^sample(-300:300, 20000, replace = TRUE),
                 0, 5e-324, .Machine$double.xmax, 1e23, 1 / 3)
  short <- c(37.7749, -122.4194, 0.1, 38, -121.49440, 1e-5)
  for (base in c(FALSE, TRUE)) {
    old <- options(gridmean.base = base)
    for (x in list(arbitrary, short)) {
      path <- tempfile()
      gridmean:::write_table(list(table = list(idnumber = seq_along(x), latitude = x)), path)
      text <- sub("^[0-9]+,", "", readLines(path)[-1])
      expect_identical(as.numeric(text), x)
      expect_true(max(nchar(text)) <= 32)
    }
    # Numbers as read from a CSV file are written as they were.
    expect_identical(text, c("37.7749", "-122.4194", "0.1", "38", "-121.4944", "1e-05"))
    options(old)
  }
})
