# gridmean_run and gridmean_explain against the programs run by hand.

located_verdicts <- function(run) run$verdicts[run$verdicts$outcome == "located", ][seq_along(run$fields), ]

expect_equal_to_cli <- function(result, run, explain) {
  names <- run$names[-(1:3)]
  s <- result$summary
  coverage <- c("months_asked", "months_in_period", "months_without_data")
  expect_identical(names(s), c("row", "idnumber", "domain", "GridX", "GridY", names, coverage))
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
    # The coverage columns where gridmean-explain writes them; the user's
    # identifier on every line, also where gridmean-explain leaves it out.
    shared <- intersect(c("outcome", "domain", "ix", "iy", "months", coverage), names(run$verdicts))
    for (column in shared)
      expect_identical(ifelse(is.na(v[[column]]), "", as.character(v[[column]])), run$verdicts[[column]],
                       label = column)
    given <- nzchar(run$verdicts$idnumber)
    expect_identical(as.character(v$idnumber)[given], run$verdicts$idnumber[given])
    expect_false(anyNA(v$idnumber))
    for (column in intersect(coverage, names(run$verdicts)))
      expect_identical(as.character(s[[column]]), located[[column]], label = column)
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
    result <- gridmean_run(records, data, missing = "zero", series = TRUE, explain = case$explain, jobs = case$jobs,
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
  fast <- gridmean_run(records, data, series = TRUE, program = programs(), missing = "zero")
  old <- options(gridmean.base = TRUE)
  on.exit(options(old))
  expect_identical(unrecorded(gridmean_run(records, data, series = TRUE, program = programs(), missing = "zero")),
                   unrecorded(fast))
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
  set <- function(column, rows, value) {
    function(f) {
      f[[column]][rows] <- value
      f
    }
  }
  cases <- list(
    list(function(f) f[, setdiff(names(f), c("month.out", "which.bb"))], "lack the column(s) which.bb, month.out"),
    list(set("year.in", c(2, 5), NA), "'year.in': missing values (NA) in rows 2, 5"),
    list(set("GridX", 3, "n/a"), "'GridX': values that are not numbers in rows 3"),
    list(set("idnumber", 1, NA), "'idnumber': missing identifiers (NA or empty) in rows 1"),
    list(set("month.in", 4, 2^31), "'month.in': values outside -2147483648..2147483647 in rows 4"),
    list(set("which.bb", 6, "SF,BA"), "'which.bb': values holding a comma or a line end in rows 6"),
    list(set("which.bb", 6, ""), "'which.bb': missing values (NA or empty) in rows 6")
  )
  for (case in cases)
    expect_error(gridmean_run(case[[1]](good), data, program = programs(), na = "refuse"), case[[2]], fixed = TRUE,
                 class = "gridmean_argument_error")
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
  expect_error(gridmean_run(records, data, explain = FALSE, program = bin), "gridmean-watch is not found", fixed = TRUE)
  partial <- link_monthly(data, tempfile("monthly-"), utils::head(gridmean_monthly_files(), -2))
  expect_error(gridmean_run(records, partial, program = programs()),
               "2 of the 108 monthly files.*PM_Jorv_SAC1KM.200212.csv")
})

test_that("the programs are found by option, environment and PATH", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)[1:6, ]
  old <- options(gridmean.program = programs())
  expect_true(nrow(gridmean_run(records, data, missing = "zero")$summary) > 0)
  options(old)
  withr_env <- function(vars, code) {
    saved <- Sys.getenv(names(vars), unset = NA)
    do.call(Sys.setenv, as.list(vars))
    on.exit(for (n in names(saved)) if (is.na(saved[[n]])) Sys.unsetenv(n) else do.call(Sys.setenv, as.list(saved[n])))
    code
  }
  withr_env(c(GRIDMEAN = programs()), expect_true(nrow(gridmean_run(records, data, missing = "zero")$summary) > 0))
  withr_env(c(GRIDMEAN = "", PATH = paste(programs(), Sys.getenv("PATH"), sep = ":")),
            expect_true(nrow(gridmean_run(records, data, missing = "zero")$summary) > 0))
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

test_that("the monthly file names are those gridmean-sample writes and gridmean reads, in its order", {
  folder <- tempfile("names-")
  expect_identical(system2(file.path(programs(), "gridmean-sample"),
                           c("--out", folder, "--columns", "1", "--cells", "0.01", "--records", "0"),
                           stdout = FALSE), 0L)
  expect_setequal(list.files(folder, pattern = "^PM_"), gridmean_monthly_files())
  out <- system(sprintf("cd %s && printf 'idnumber,GridX,GridY,which.bb,year.in,month.in,year.out,month.out\\n' | %s",
                        shQuote(folder), shQuote(file.path(programs(), "gridmean"))), intern = TRUE)
  read <- sub("^ reading file:", "", sub("\r$", "", grep("^ reading file:", out, value = TRUE)))
  expect_identical(read, gridmean_monthly_files())
})

test_that("rows with a missing place or window pass through with a verdict of their own", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  records$latitude[3] <- NA
  records$month.out[c(5, 6)] <- NA
  records$year.in[6] <- NA
  records$longitude[7] <- NA
  result <- gridmean_run(records, data, series = TRUE, program = programs(), missing = "zero")
  v <- result$verdicts
  expect_identical(v$row, seq_len(nrow(records)))
  expect_identical(as.character(v$outcome[c(3, 5, 6, 7)]), c("missing_place", "missing_window", "missing_window",
                                                             "missing_place"))
  expect_true(all(is.na(v$line[c(3, 5, 6, 7)])) && !anyNA(v$line[-c(3, 5, 6, 7)]))
  expect_identical(v$idnumber, as.integer(records$idnumber))
  expect_false(any(c(3, 5, 6, 7) %in% result$summary$row))
  # The other rows are exactly those of a run without the passed rows.
  kept <- records[-c(3, 5, 6, 7), ]
  plain <- gridmean_run(kept, data, series = TRUE, program = programs(), missing = "zero")
  expect_identical(result$summary[-1], plain$summary[-1])
  expect_identical(result$summary$row, setdiff(seq_len(nrow(records)), c(3, 5, 6, 7))[plain$summary$row])
  expect_identical(result$series$value, plain$series$value)
  # na = "refuse" keeps the refusal; text in a number column is refused either way.
  expect_error(gridmean_run(records, data, program = programs(), na = "refuse"), "'latitude': missing values")
  records$year.in[8] <- "soon"
  expect_error(gridmean_run(records, data, program = programs()), "'year.in': values that are not numbers in rows 8",
               fixed = TRUE)
})

test_that("the conditions share the class gridmean_condition, and a data.table gives data.tables", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records_grid.csv"), check.names = FALSE)
  records$which.bb[21] <- "sfba"
  stop <- tryCatch(gridmean_run(records, data, program = programs()), gridmean_condition = function(e) e)
  expect_s3_class(stop, c("gridmean_stop", "gridmean_condition", "error", "condition"), exact = TRUE)
  broken <- link_monthly(data, tempfile("monthly-"))
  file.remove(file.path(broken, "PM_Jorv_SAC1KM.200107.csv"))
  file.create(file.path(broken, "PM_Jorv_SAC1KM.200107.csv"))
  error <- tryCatch(gridmean_run(records[1:5, ], broken, program = programs()), gridmean_condition = function(e) e)
  expect_s3_class(error, c("gridmean_error", "gridmean_condition", "error", "condition"), exact = TRUE)
  # Arguments the call refuses before anything runs.
  refused <- list(function() gridmean_run(records, data, jobs = 0, program = programs()),
                  function() gridmean_run(records, data, na = "drop", program = programs()),
                  function() gridmean_run(records, data, weights = "weeks", program = programs()),
                  function() gridmean_run(records, tempfile("none-"), program = programs()),
                  function() gridmean_run(records$GridX, data, program = programs()),
                  function() gridmean_windows(Sys.Date(), Sys.Date() + 0:1),
                  function() gridmean_pregnancy(Sys.Date()))
  for (call in refused) {
    error <- tryCatch(call(), gridmean_condition = function(e) e)
    expect_s3_class(error, c("gridmean_argument_error", "gridmean_condition", "error", "condition"), exact = TRUE)
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    dt <- data.table::as.data.table(records[1:20, ])
    result <- gridmean_run(dt, data, series = TRUE, program = programs(), missing = "zero")
    for (part in c("summary", "series", "verdicts")) expect_s3_class(result[[part]], "data.table")
    expect_s3_class(gridmean_explain(dt, data, program = programs()), "data.table")
  }
})

test_that("the coverage columns agree with a count from the monthly files", {
  data <- sample_data()
  records <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
  s <- gridmean_run(records, data, program = programs(), missing = "zero")$summary
  cells <- list()
  for (name in gridmean_monthly_files()) {
    f <- read.csv(file.path(data, name))
    cells[[name]] <- paste(f$GridX, f$GridY)
  }
  partly <- 0
  for (k in seq_len(nrow(s))) {
    given <- records[s$row[k], ]
    first <- given$year.in * 12 + given$month.in - 1
    last <- given$year.out * 12 + given$month.out - 1
    inside <- seq(max(first, 2000 * 12), min(last, 2002 * 12 + 11))
    files <- sprintf("PM_Jorv_%s1KM.%04d%02d.csv", s$domain[k], inside %/% 12, inside %% 12 + 1)
    without <- sum(!vapply(files, function(f) paste(s$GridX[k], s$GridY[k]) %in% cells[[f]], logical(1)))
    expect_identical(c(s$months_asked[k], s$months_in_period[k], s$months_without_data[k]),
                     as.integer(c(last - first + 1, length(inside), without)))
    partly <- partly + (length(inside) < last - first + 1)
  }
  expect_true(partly > 5 && sum(s$months_without_data > 0) > 3)
})
