# Running the installed programs on a table of records.

gridmean_windows <- function(start, end) {
  if (length(start) != length(end)) stop("gridmean: start and end must have the same length", call. = FALSE)
  start <- as.POSIXlt(as.Date(start))
  end <- as.POSIXlt(as.Date(end))
  data.frame(year.in = start$year + 1900L, month.in = start$mon + 1L,
             year.out = end$year + 1900L, month.out = end$mon + 1L, check.names = FALSE)
}

# Removes a temporary folder in the background: deleting the outputs just
# written (tens of MB at 10^6 records) takes the file system a while that
# no caller needs to wait for. Where no shell starts, it is removed here.
remove_folder <- function(path) {
  if (system(paste("rm -rf --", shQuote(path)), wait = FALSE, ignore.stdout = TRUE, ignore.stderr = TRUE) != 0)
    unlink(path, recursive = TRUE, force = TRUE)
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

# Runs gridmean (or the split) and gridmean-explain side by side on the
# records; each one's exit status lands in a file of its own.
#
# With one job the table goes through a named pipe while it is written, so
# that the writing overlaps the programs' own start (they load the monthly
# files first): cat (or tee, feeding gridmean-explain through a second named
# pipe) reads it, and a program that ends early only drops out. The split
# needs the table as a file, written first. `write_error` is the write's
# error message, NULL when the whole table was written. `explained` is
# called with gridmean-explain's exit status as soon as it has ended (its
# result is returned as `verdicts`), so that reading the verdicts overlaps
# the rest of gridmean's run.
run_programs <- function(programs, recs, files, rundir, monthly, explain, jobs, tmp, explained) {
  q <- shQuote
  table <- file.path(tmp, "records.csv")
  streamed <- jobs == 1 && system(paste("mkfifo", q(table), if (explain) q(files$explain_fifo)),
                                  ignore.stdout = TRUE, ignore.stderr = TRUE) == 0
  if (!streamed) {
    unlink(c(table, files$explain_fifo))
    write_table(recs, table)
  }
  lines <- sprintf("cd %s || { cat %s > /dev/null; echo 2 > %s; : > %s; exit 2; }", q(rundir), q(table),
                   q(files$status), q(files$done))
  explain_in <- if (streamed) sprintf("cat %s |", q(files$explain_fifo)) else ""
  if (explain)
    lines <- c(lines, sprintf("( %s %s %s > %s 2> %s; echo $? > %s", explain_in,
                              q(programs[["gridmean-explain"]]), if (streamed) "" else paste("<", q(table)),
                              q(files$verdicts), q(files$explain_err), q(files$explain_status)),
                   sprintf(": > %s ) &", q(files$explain_done)))
  main <- if (jobs > 1) {
    sprintf("TMPDIR=%s %s -j %d -d %s -o %s -g %s %s < /dev/null", q(tmp), q(programs[["gridmean-split"]]),
            as.integer(jobs), q(monthly), q(rundir), q(programs[["gridmean"]]), q(table))
  } else if (!streamed) {
    sprintf("%s < %s", q(programs[["gridmean"]]), q(table))
  } else if (explain) {
    sprintf("tee -p %s < %s | %s", q(files$explain_fifo), q(table), q(programs[["gridmean"]]))
  } else {
    sprintf("cat %s | %s", q(table), q(programs[["gridmean"]]))
  }
  lines <- c(lines, sprintf("%s > %s 2> %s; echo $? > %s", main, q(files$summary), q(files$stderr),
                            q(files$status)), "wait", sprintf(": > %s", q(files$done)))
  script <- paste(lines, collapse = "\n")
  write_error <- NULL
  if (streamed) {
    if (system(paste("sh -c", q(script)), wait = FALSE) != 0)
      stop("gridmean: cannot start the programs", call. = FALSE)
    write_error <- tryCatch({
      write_columns(table_columns(recs), table)
      NULL
    }, error = function(e) conditionMessage(e))
    if (!is.null(write_error)) {
      # Readers still waiting for the pipe to open see it end at once.
      try(suppressWarnings(close(fifo(table, "w", blocking = FALSE))), silent = TRUE)
    }
    if (explain) while (!file.exists(files$explain_done) && !file.exists(files$done)) Sys.sleep(0.005)
  } else {
    system(script)
  }
  explain_status <- NA_integer_
  verdicts <- NULL
  if (explain) {
    explain_status <- suppressWarnings(as.integer(read_text(files$explain_status)))
    if (!length(explain_status)) explain_status <- NA_integer_
    verdicts <- explained(explain_status)
  }
  while (!file.exists(files$done)) Sys.sleep(0.005)
  status <- suppressWarnings(as.integer(read_text(files$status)))
  if (!length(status) || is.na(status)) status <- 2L
  list(status = status, explain_status = explain_status, write_error = write_error, verdicts = verdicts)
}

verdict_frame <- function(path, recs) {
  v <- read_verdicts(path)
  # The written identifier is the input row; an NA index gives NA.
  v$idnumber <- recs$ids[v$idnumber]
  v$row <- v$line - 1L
  v[c("row", setdiff(names(v), "row"))]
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
  on.exit(remove_folder(tmp), add = TRUE)
  rundir <- file.path(tmp, "run")
  dir.create(rundir)
  names <- gridmean_monthly_files()
  if (!all(file.symlink(file.path(monthly, names), file.path(rundir, names))))
    stop("gridmean: cannot link the monthly files into a temporary folder", call. = FALSE)
  files <- lapply(c(summary = "summary", stderr = "stderr", status = "status", verdicts = "verdicts",
                    explain_err = "explain.err", explain_status = "explain.status", explain_fifo = "explain.fifo",
                    explain_done = "explain.done", done = "done"),
                  function(f) file.path(tmp, f))
  explained <- function(explain_status) {
    if (explain_status %in% c(0L, 1L) && file.exists(files$verdicts) && file.size(files$verdicts) > 0)
      verdict_frame(files$verdicts, recs)
  }
  ran <- run_programs(programs, recs, files, rundir, monthly, explain, jobs, tmp, explained)
  stderr <- read_text(files$stderr)
  code <- stop_code(ran$status, stderr)
  # A table cut short reads as a shorter one: no run counts then, unless
  # gridmean stopped or failed (and so stopped reading) first.
  if (!is.null(ran$write_error) && is.null(code) && ran$status == 0)
    stop(condition("gridmean_error", sprintf("gridmean: cannot write the record table: %s", ran$write_error),
                   status = 2L, stderr = stderr))

  verdicts <- ran$verdicts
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
  on.exit(remove_folder(tmp), add = TRUE)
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
