# Running the installed programs on a table of records.

gridmean_windows <- function(start, end) {
  if (length(start) != length(end)) stop("gridmean: start and end must have the same length", call. = FALSE)
  start <- as.POSIXlt(as.Date(start))
  end <- as.POSIXlt(as.Date(end))
  data.frame(year.in = start$year + 1900L, month.in = start$mon + 1L,
             year.out = end$year + 1900L, month.out = end$mon + 1L, check.names = FALSE)
}

stop_code <- function(status, stderr) {
  if (status != 0) return(NULL)
  stops <- grep("^STOP", stderr, value = TRUE)
  if (!length(stops)) return(NULL)
  trimws(sub("^STOP", "", stops[length(stops)]))
}

condition <- function(class, message, ...) {
  structure(class = c(class, "error", "condition"), list(message = message, call = NULL, ...))
}

read_text <- function(path) {
  if (!file.exists(path)) return(character())
  sub("\r$", "", readLines(path, warn = FALSE))
}

# Runs gridmean (or the split) and gridmean-explain side by side, both reading
# the table file; each one's exit status lands in a file of its own.
run_programs <- function(programs, table, files, rundir, monthly, explain, jobs, tmp) {
  q <- shQuote
  lines <- c(sprintf("cd %s || exit 2", q(rundir)))
  if (explain)
    lines <- c(lines, sprintf("( %s < %s > %s 2> %s; echo $? > %s ) &", q(programs[["gridmean-explain"]]),
                              q(table), q(files$verdicts), q(files$explain_err), q(files$explain_status)))
  main <- if (jobs > 1) {
    sprintf("TMPDIR=%s %s -j %d -d %s -o %s -g %s %s < /dev/null", q(tmp), q(programs[["gridmean-split"]]),
            as.integer(jobs), q(monthly), q(rundir), q(programs[["gridmean"]]), q(table))
  } else {
    sprintf("%s < %s", q(programs[["gridmean"]]), q(table))
  }
  lines <- c(lines, sprintf("%s > %s 2> %s; echo $? > %s", main, q(files$summary), q(files$stderr),
                            q(files$status)), "wait")
  system(paste(lines, collapse = "\n"))
  status <- suppressWarnings(as.integer(read_text(files$status)))
  explain_status <- if (explain) suppressWarnings(as.integer(read_text(files$explain_status))) else NA_integer_
  if (!length(status) || is.na(status)) status <- 2L
  if (!length(explain_status)) explain_status <- NA_integer_
  list(status = status, explain_status = explain_status)
}

verdict_frame <- function(path, recs) {
  v <- read_verdicts(path)
  row <- v$line - 1L
  known <- !is.na(v$idnumber)
  ids <- rep(recs$ids[0][NA], nrow(v))
  ids[known] <- recs$ids[v$idnumber[known]]
  v$idnumber <- ids
  cbind(data.frame(row = row), v)
}

summary_frame <- function(raw, recs, domains) {
  row <- as.integer(raw[[1]])  # written as the identifier: the input row
  frame <- data.frame(row = row, idnumber = recs$ids[row])
  frame$domain <- factor(if (is.null(domains)) rep(NA_character_, length(row)) else domains[row],
                         levels = gridmean_domains)
  frame$GridX <- as.integer(raw[[2]])
  frame$GridY <- as.integer(raw[[3]])
  for (k in seq_along(raw)[-(1:3)]) frame[[names(raw)[k]]] <- as.double(raw[[k]])
  frame
}

series_frame <- function(rundir, values, summary) {
  parts <- lapply(seq_along(values), function(k) {
    s <- read_series(file.path(rundir, paste0(values[k], ".csv")), nrow(summary))
    data.frame(k = rep(k, length(s$position)), position = s$position, serial = s$serial, value = s$value)
  })
  long <- do.call(rbind, c(parts, list(data.frame(k = integer(), position = integer(), serial = numeric(),
                                                  value = numeric()))))
  long <- long[order(long$position, long$k, long$serial), , drop = FALSE]
  out <- data.frame(row = summary$row[long$position], idnumber = summary$idnumber[long$position],
                    column = factor(values[long$k], levels = values),
                    year = as.integer(long$serial %/% 12), month = as.integer(long$serial %% 12 + 1),
                    value = as.double(long$value))
  rownames(out) <- NULL
  out
}

gridmean_run <- function(records, monthly_dir, series = FALSE, explain = TRUE, jobs = 1, program = NULL) {
  if (!is.numeric(jobs) || length(jobs) != 1 || is.na(jobs) || jobs < 1 || jobs != floor(jobs))
    stop("gridmean: jobs must be a whole number of 1 or more", call. = FALSE)
  needed <- c("gridmean", if (explain) "gridmean-explain", if (jobs > 1) "gridmean-split")
  programs <- find_programs(program, needed)
  monthly <- check_monthly(monthly_dir)
  recs <- check_records(records)

  tmp <- tempfile("gridmean-")
  dir.create(tmp)
  on.exit(unlink(tmp, recursive = TRUE, force = TRUE), add = TRUE)
  rundir <- file.path(tmp, "run")
  dir.create(rundir)
  names <- gridmean_monthly_files()
  if (!all(file.symlink(file.path(monthly, names), file.path(rundir, names))))
    stop("gridmean: cannot link the monthly files into a temporary folder", call. = FALSE)
  table <- file.path(tmp, "records.csv")
  write_table(recs, table)
  files <- lapply(c(summary = "summary", stderr = "stderr", status = "status", verdicts = "verdicts",
                    explain_err = "explain.err", explain_status = "explain.status"),
                  function(f) file.path(tmp, f))
  ran <- run_programs(programs, table, files, rundir, monthly, explain, jobs, tmp)
  stderr <- read_text(files$stderr)
  code <- stop_code(ran$status, stderr)

  verdicts <- NULL
  if (explain && ran$explain_status %in% c(0L, 1L) && file.exists(files$verdicts) && file.size(files$verdicts) > 0)
    verdicts <- verdict_frame(files$verdicts, recs)
  domains <- NULL
  if (!is.null(verdicts)) {
    domains <- rep(NA_character_, recs$n)
    located <- verdicts$outcome == "located"
    domains[verdicts$row[located]] <- verdicts$domain[located]
  } else if (!recs$by_place) {
    domains <- recs$table[["which.bb"]]
  }
  raw <- read_summary(files$summary, whole = is.null(code) && ran$status == 0)
  summary <- if (is.null(raw)) empty_summary() else summary_frame(raw, recs, domains)
  values <- if (is.null(raw)) character() else names(raw)[-(1:3)]
  if (!is.null(verdicts)) {
    located <- verdicts$row[verdicts$outcome == "located"]
    if (!identical(as.integer(utils::head(located, nrow(summary))), summary$row))
      stop(condition("gridmean_error", "gridmean: gridmean and gridmean-explain disagree on the located records",
                     status = ran$status, stderr = stderr))
  }
  result <- structure(list(summary = summary, series = NULL, verdicts = verdicts, status = ran$status,
                           stderr = stderr), class = "gridmean_result")
  if (series && !is.null(raw)) result$series <- series_frame(rundir, values, summary)

  if (!is.null(code)) {
    diagnostics <- diagnostic_lines(files$summary)
    row <- NULL
    if (!is.null(verdicts)) {
      stops <- verdicts$row[verdicts$outcome %in% c("corrupt_line", "bad_dates", "bad_domain", "unreadable_field")]
      if (length(stops)) row <- stops[1]
    }
    where <- if (is.null(row)) "" else sprintf(" at row %d", row)
    stop(condition("gridmean_stop", sprintf("gridmean stopped%s (STOP %s): %s", where, code,
                                            paste(diagnostics, collapse = " / ")),
                   code = code, diagnostics = diagnostics, row = row, result = result))
  }
  if (ran$status != 0)
    stop(condition("gridmean_error", sprintf("gridmean ended with exit status %d:\n%s", ran$status,
                                             paste(stderr, collapse = "\n")),
                   status = ran$status, stderr = stderr, result = result))
  if (explain && is.null(verdicts)) {
    err <- read_text(files$explain_err)
    stop(condition("gridmean_error", sprintf("gridmean-explain ended with exit status %s:\n%s",
                                             format(ran$explain_status), paste(err, collapse = "\n")),
                   status = ran$explain_status, stderr = err, result = result))
  }
  result
}

gridmean_explain <- function(records, monthly_dir, program = NULL) {
  programs <- find_programs(program, "gridmean-explain")
  monthly <- check_monthly(monthly_dir)
  recs <- check_records(records)
  tmp <- tempfile("gridmean-")
  dir.create(tmp)
  on.exit(unlink(tmp, recursive = TRUE, force = TRUE), add = TRUE)
  table <- file.path(tmp, "records.csv")
  write_table(recs, table)
  verdicts <- file.path(tmp, "verdicts.csv")
  err <- file.path(tmp, "explain.err")
  status <- system(sprintf("cd %s && %s < %s > %s 2> %s", shQuote(monthly), shQuote(programs[["gridmean-explain"]]),
                           shQuote(table), shQuote(verdicts), shQuote(err)))
  stderr <- read_text(err)
  if (!status %in% c(0L, 1L) || !file.exists(verdicts) || file.size(verdicts) == 0) {
    code <- stop_code(status, stderr)
    if (!is.null(code)) {
      diagnostics <- diagnostic_lines(verdicts)
      stop(condition("gridmean_stop", sprintf("gridmean-explain stopped (STOP %s): %s", code,
                                              paste(diagnostics, collapse = " / ")),
                     code = code, diagnostics = diagnostics, row = NULL, result = NULL))
    }
    stop(condition("gridmean_error", sprintf("gridmean-explain ended with exit status %d:\n%s", status,
                                             paste(stderr, collapse = "\n")),
                   status = status, stderr = stderr))
  }
  verdict_frame(verdicts, recs)
}

print.gridmean_result <- function(x, ...) {
  cat(sprintf("gridmean run: exit status %d, %d located record(s), %d value column(s)%s\n", x$status,
              nrow(x$summary), max(ncol(x$summary) - 5L, 0L),
              if (length(x$stderr)) paste0("; standard error:\n  ", paste(x$stderr, collapse = "\n  ")) else ""))
  if (!is.null(x$verdicts)) {
    counts <- table(x$verdicts$outcome)
    cat("verdicts:", paste(sprintf("%s %d", names(counts), as.integer(counts)), collapse = ", "), "\n")
  }
  print(utils::head(x$summary, 10), ...)
  if (nrow(x$summary) > 10) cat(sprintf("... %d more rows in $summary\n", nrow(x$summary) - 10))
  invisible(x)
}
