# Running the installed programs on a table of records.
#
# A call goes through the same steps, under the same names, as the Python
# package's gridmean.run (python/src/gridmean/_run.py), so that a change to
# one carries over to the other: check the arguments, find the programs,
# check the monthly folder and the records, link the monthly files into a
# temporary folder, run the programs side by side (run_programs), read the
# verdicts, the summary and the series back tied to the input rows
# (verdict_frame, summary_frame, series_frame), check that gridmean and
# gridmean-explain agree on the located records (check_agreement), and end
# with the run's outcome: a result, a gridmean_stop or a gridmean_error
# (raise_outcome).

# The outcomes of gridmean-explain at which gridmean stops.
stop_outcomes <- c("corrupt_line", "bad_dates", "bad_domain", "unreadable_field")
# The columns that say what a located record's means stand on.
coverage_columns <- c("months_asked", "months_in_period", "months_without_data")
# Seconds a program has to end on SIGTERM before it is killed.
end_grace <- 5

gridmean_windows <- function(start, end) {
  if (length(start) != length(end)) argument_error("gridmean: start and end must have the same length")
  start <- as.POSIXlt(as_days(start, "start"))
  end <- as.POSIXlt(as_days(end, "end"))
  data.frame(year.in = start$year + 1900L, month.in = start$mon + 1L,
             year.out = end$year + 1900L, month.out = end$mon + 1L, check.names = FALSE)
}

check_arguments <- function(jobs, na, weights = "months") {
  if (!is.numeric(jobs) || length(jobs) != 1 || is.na(jobs) || jobs < 1 || jobs != floor(jobs))
    argument_error("gridmean: jobs must be a whole number of 1 or more")
  if (!identical(na, "pass") && !identical(na, "refuse"))
    argument_error('gridmean: na must be "pass" or "refuse"')
  if (!identical(weights, "months") && !identical(weights, "days"))
    argument_error('gridmean: weights must be "months" or "days"')
}

link_monthly <- function(monthly, rundir) {
  dir.create(rundir)
  names <- gridmean_monthly_files()
  if (!all(file.symlink(file.path(monthly, names), file.path(rundir, names))))
    stop("gridmean: cannot link the monthly files into a temporary folder", call. = FALSE)
}

read_text <- function(path) {
  if (!file.exists(path)) return(character())
  sub("\r$", "", readLines(path, warn = FALSE))
}

# The stop code of a run that stopped (exit status 0, a STOP line on
# standard error), else NULL.
stop_code <- function(status, stderr) {
  if (status != 0) return(NULL)
  stops <- grep("^STOP", stderr, value = TRUE)
  if (!length(stops)) return(NULL)
  trimws(sub("^STOP", "", stops[length(stops)]))
}

# The conditions: gridmean_stop, gridmean_error and gridmean_argument_error,
# all of class gridmean_condition.
condition <- function(class, message, ...) {
  structure(class = c(class, "gridmean_condition", "error", "condition"),
            list(message = message, call = NULL, ...))
}

# Refuses an argument of the call (a value, a table or a folder the caller
# gave) before anything runs.
argument_error <- function(message) stop(condition("gridmean_argument_error", message))

# The state, parent, process group and start time (clock ticks since boot,
# as text: it outgrows an integer) of process `pid` (from /proc), NULL when
# it is gone.
process_stat <- function(pid) {
  line <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "stat"), n = 1, warn = FALSE)),
                   error = function(e) character())
  if (!length(line)) return(NULL)
  fields <- strsplit(sub("^.*\\) ", "", line), " ", fixed = TRUE)[[1]]
  list(state = fields[1], ppid = as.integer(fields[2]), pgrp = as.integer(fields[3]), start = fields[20])
}

# Process `pid` and all its descendants still alive.
process_tree <- function(pid) {
  pids <- suppressWarnings(as.integer(list.files("/proc", pattern = "^[0-9]+$")))
  parents <- vapply(pids, function(p) {
    st <- process_stat(p)
    if (is.null(st) || st$state == "Z") NA_integer_ else st$ppid
  }, integer(1))
  tree <- pid
  repeat {
    more <- setdiff(pids[!is.na(parents) & parents %in% tree], tree)
    if (!length(more)) break
    tree <- c(tree, more)
  }
  alive(tree)
}

# The processes of process group `group` still running.
group_members <- function(group) {
  pids <- suppressWarnings(as.integer(list.files("/proc", pattern = "^[0-9]+$")))
  pids[vapply(pids, function(p) {
    st <- process_stat(p)
    !is.null(st) && st$state != "Z" && st$pgrp == group
  }, logical(1))]
}

# The processes of `pids` that are still running (not gone, not zombies).
alive <- function(pids) {
  pids[vapply(pids, function(p) {
    st <- process_stat(p)
    !is.null(st) && st$state != "Z"
  }, logical(1))]
}

# Ends the programs (the shell whose id is in `pid_file` and all it
# started) unless they are done: SIGTERM, up to end_grace seconds to end,
# then SIGKILL. SIGTERM lets gridmean-split end its chunks and remove its
# work and memory folders; SIGKILL would leave them behind.
end_programs <- function(pid_file, done_file) {
  if (file.exists(done_file) || !file.exists(pid_file)) return(invisible())
  pid <- suppressWarnings(as.integer(read_text(pid_file)))
  if (length(pid) != 1 || is.na(pid) || pid <= 1 || pid == Sys.getpid()) return(invisible())
  tree <- process_tree(pid)
  # A shell that has ended leaves its programs in its process group: while
  # any of them runs, the group's number cannot name another process.
  if (is.null(process_stat(pid))) tree <- union(tree, group_members(pid))
  if (!length(tree)) return(invisible())
  tools::pskill(tree, tools::SIGTERM)
  deadline <- Sys.time() + end_grace
  while (length(tree <- alive(tree)) && Sys.time() < deadline) Sys.sleep(0.02)
  if (length(tree)) tools::pskill(tree, tools::SIGKILL)
  invisible()
}

# The shell line that starts gridmean-watch (`watch`, its path) over the
# program shell's own process group, in the background (its pid in $w): it
# ends the programs once the caller is gone, however it died (SIGKILL and
# the OOM killer leave it no chance to end them itself). "" where the
# caller's start time is not known.
watch_line <- function(watch, done) {
  own <- process_stat(Sys.getpid())
  if (is.null(own) || !grepl("^[0-9]+$", own$start)) return("")
  sprintf("setsid %s %d %s %s -$$ < /dev/null > /dev/null 2>&1 & w=$!", shQuote(watch), Sys.getpid(), own$start,
          shQuote(done))
}

# The shell line that starts gridmean-watch over the shell itself (its pid
# and start time), for a shell that then becomes the program; "" as for
# watch_line.
watch_self_line <- function(watch) {
  own <- process_stat(Sys.getpid())
  if (is.null(own) || !grepl("^[0-9]+$", own$start) || !nzchar(Sys.which("setsid"))) return("")
  sprintf(paste("{ read -r s < /proc/$$/stat; s=${s##*) }; set -f; set -- $s; set +f;",
                'setsid %s %d %s "" $$/${20} < /dev/null > /dev/null 2>&1 & } 2> /dev/null'),
          shQuote(watch), Sys.getpid(), own$start)
}

# Runs gridmean (or the split) and gridmean-explain side by side on the
# records, in a shell of a process group of its own; each program's exit
# status lands in a file of its own.
#
# The table is written to a file, never into a pipe: R's own writes to a
# pipe or a named pipe lose bytes when a signal (the profiler's, a timer's,
# a terminal's SIGWINCH) lands inside them, whereas a write to a file is
# whole. With one job the programs start first and load the monthly files
# while the table is written; each waits for the file `written` and then
# reads the table through a cat of its own (a program that ends early only
# drops out). The split reads the file itself, written before it starts,
# and writes each chunk's outputs into a folder of its own (--parts:
# nothing is copied). `explained` is called with gridmean-explain's exit
# status as soon as it has ended (its result is returned as `verdicts`), so
# that reading the verdicts overlaps the rest of gridmean's run.
# Interrupted, the caller's end_programs ends them; a caller killed
# outright, gridmean-watch (watch_line).
run_programs <- function(programs, recs, files, rundir, monthly, explain, jobs, tmp, explained) {
  q <- shQuote
  table <- file.path(tmp, "records.csv")
  streamed <- jobs == 1
  if (!streamed) write_record_table(recs, table)
  # A process group of its own, so that an interrupt, or the watch once
  # the caller is gone, can end all of it.
  grouped <- nzchar(Sys.which("setsid"))
  watch <- if (grouped) watch_line(programs[["gridmean-watch"]], files$done) else ""
  lines <- c(sprintf("echo $$ > %s", q(files$pid)), watch,
             sprintf("cd %s || { echo 2 > %s; : > %s; exit 2; }", q(rundir), q(files$status), q(files$done)))
  if (streamed)
    lines <- c(lines, sprintf("table() { until [ -e %s ]; do sleep 0.01; done; exec cat %s; }", q(files$written),
                              q(table)))
  # command: the program (quoted) with its arguments.
  table_in <- function(command) {
    if (streamed) sprintf("table | %s", command) else sprintf("%s < %s", command, q(table))
  }
  if (explain)
    lines <- c(lines, sprintf("( %s > %s 2> %s; echo $? > %s",
                              table_in(paste(q(programs[["gridmean-explain"]]), "--record", q(files$record))),
                              q(files$verdicts), q(files$explain_err), q(files$explain_status)),
               sprintf(": > %s ) & e=$!", q(files$explain_done)))
  main <- if (jobs > 1) {
    sprintf("TMPDIR=%s %s -j %d --parts -d %s -o %s -g %s %s < /dev/null", q(tmp), q(programs[["gridmean-split"]]),
            as.integer(jobs), q(monthly), q(rundir), q(programs[["gridmean"]]), q(table))
  } else {
    table_in(programs[["gridmean"]])
  }
  lines <- c(lines, sprintf("%s > %s 2> %s; echo $? > %s", main, q(files$summary), q(files$stderr),
                            q(files$status)), if (explain) "wait $e", sprintf(": > %s", q(files$done)),
             if (nzchar(watch)) "kill $w 2> /dev/null")
  script <- paste(lines, collapse = "\n")
  shell <- if (grouped) "setsid sh -c" else "sh -c"
  if (system(paste(shell, q(script)), wait = FALSE) != 0)
    stop("gridmean: cannot start the programs", call. = FALSE)
  if (streamed) {
    write_record_table(recs, table)
    if (!file.create(files$written))
      stop(condition("gridmean_error", sprintf("gridmean: cannot create %s", files$written), status = 2L,
                     stderr = character()))
  }
  shell <- shell_watch(files$pid)
  if (explain) wait_for(c(files$explain_done, files$done), shell)
  explain_status <- NA_integer_
  verdicts <- NULL
  if (explain) {
    explain_status <- suppressWarnings(as.integer(read_text(files$explain_status)))
    if (!length(explain_status)) explain_status <- NA_integer_
    verdicts <- explained(explain_status)
  }
  wait_for(files$done, shell)
  status <- suppressWarnings(as.integer(read_text(files$status)))
  if (!length(status) || is.na(status)) status <- 2L
  list(status = status, explain_status = explain_status, verdicts = verdicts)
}

# A watch over the program shell whose pid lands in the file `pid_file`:
# gone() is TRUE once that shell has ended (or its pid names a later
# process), or when it has not written its pid within a minute.
shell_watch <- function(pid_file) {
  seen <- NULL
  deadline <- Sys.time() + 60
  list(gone = function() {
    if (is.null(seen)) {
      pid <- suppressWarnings(as.integer(read_text(pid_file)))
      if (length(pid) != 1 || is.na(pid)) return(Sys.time() > deadline)
      st <- process_stat(pid)
      if (is.null(st)) return(TRUE)
      seen <<- list(pid = pid, start = st$start)
    }
    st <- process_stat(seen$pid)
    is.null(st) || st$state == "Z" || st$start != seen$start
  }, pid = function() if (is.null(seen)) NA_integer_ else seen$pid)
}

# Waits until one of the files exists. A shell that ended without making
# it (killed by someone else, or its folder removed under it) would leave
# the wait without an end: that is a gridmean_error.
wait_for <- function(paths, shell) {
  polls <- 0L
  while (!any(file.exists(paths))) {
    polls <- polls + 1L
    if (polls %% 20L == 0L && shell$gone() && !any(file.exists(paths)))
      stop(condition("gridmean_error", sprintf(paste(
        "gridmean: the programs' shell (pid %s) ended without writing %s: killed by another process, or its",
        "temporary folder removed while the call ran; run the call again"), format(shell$pid()), basename(paths[1])),
        status = 2L, stderr = character()))
    Sys.sleep(0.005)
  }
}

# Writes the record table to the file `path`; a write that fails (a full
# disk) is a gridmean_error that names the file.
write_record_table <- function(recs, path) {
  tryCatch(write_table(recs, path), error = function(e) {
    stop(condition("gridmean_error", sprintf("gridmean: cannot write the record table %s: %s", path,
                                             conditionMessage(e)), status = 2L, stderr = character()))
  })
}

# gridmean-explain's table with row (the input row) in front and the user's
# identifiers. Line k + 1 of the table written holds input row
# recs$rows[k]; the rows left out for a missing place or window get a line
# of their own (line NA), and the whole is in input order.
verdict_frame <- function(path, recs) {
  v <- read_verdicts(path)
  v$row <- recs$rows[v$line - 1L]
  v <- v[c("row", setdiff(names(v), "row"))]
  if (length(recs$passed$rows)) {
    extra <- v[rep(NA_integer_, length(recs$passed$rows)), , drop = FALSE]
    extra$row <- recs$passed$rows
    extra$outcome <- recs$passed$outcomes
    v <- rbind(v, extra)
    v <- v[order(v$row), , drop = FALSE]
  }
  v$idnumber <- recs$ids[v$row]
  rownames(v) <- NULL
  v
}

# The positions of the located records' lines in the verdicts, in the order
# of the summary's rows.
located_lines <- function(verdicts) which(verdicts$outcome == "located")

# The summary rows with row, the user's idnumber, domain and the coverage
# columns.
summary_frame <- function(raw, recs, verdicts) {
  if (is.null(raw)) {
    frame <- empty_summary()
    frame$idnumber <- recs$ids[integer()]
    for (column in coverage_columns) frame[[column]] <- integer()
    return(frame)
  }
  row <- as.integer(raw[[1]])  # written as the identifier: the input row
  frame <- data.frame(row = row, idnumber = recs$ids[row])
  located <- if (is.null(verdicts)) NULL else utils::head(located_lines(verdicts), length(row))
  domain <- if (!is.null(located)) verdicts$domain[located]
            else if (!recs$by_place) recs$table[["which.bb"]][match(row, recs$rows)]
            else rep(NA_character_, length(row))
  frame$domain <- factor(domain, levels = gridmean_domains)
  frame$GridX <- as.integer(raw[[2]])
  frame$GridY <- as.integer(raw[[3]])
  for (k in seq_along(raw)[-(1:3)]) frame[[names(raw)[k]]] <- as.double(raw[[k]])
  for (column in coverage_columns)
    frame[[column]] <- if (!is.null(located) && column %in% names(verdicts) && length(located) == length(row))
                         verdicts[[column]][located] else rep(NA_integer_, length(row))
  frame
}

# The summary's rows must be the located records of the verdicts, in order.
check_agreement <- function(verdicts, summary, status, stderr) {
  if (is.null(verdicts)) return(invisible())
  located <- verdicts$row[located_lines(verdicts)]
  if (!identical(as.integer(utils::head(located, nrow(summary))), summary$row))
    stop(condition("gridmean_error", "gridmean: gridmean and gridmean-explain disagree on the located records",
                   status = status, stderr = stderr))
}

# The series files of the parts in long form: row, idnumber, column, year,
# month, value. `parts`: list of (folder, summary rows it wrote), in the
# order of the summary.
series_frame <- function(parts, values, summary) {
  offset <- 0L
  pieces <- list()
  for (part in parts) {
    for (k in seq_along(values)) {
      s <- read_series(file.path(part$folder, paste0(values[k], ".csv")), part$rows)
      pieces[[length(pieces) + 1]] <- data.frame(k = rep(k, length(s$position)), position = s$position + offset,
                                                 serial = s$serial, value = s$value)
    }
    offset <- offset + part$rows
  }
  long <- do.call(rbind, c(pieces, list(data.frame(k = integer(), position = integer(), serial = numeric(),
                                                   value = numeric()))))
  long <- long[order(long$position, long$k, long$serial), , drop = FALSE]
  out <- data.frame(row = summary$row[long$position], idnumber = summary$idnumber[long$position],
                    column = factor(values[long$k], levels = values),
                    year = as.integer(long$serial %/% 12), month = as.integer(long$serial %% 12 + 1),
                    value = as.double(long$value))
  rownames(out) <- NULL
  out
}

# The run's outputs, in order: list of (folder of the series files, path of
# the summary). One job writes one summary; the split (with --parts) one
# folder part-K per chunk. A chunk that stopped ends its summary with the
# diagnostic lines, and the chunks after it do not count.
output_parts <- function(rundir, files, jobs) {
  if (jobs == 1) return(list(list(folder = rundir, summary = files$summary)))
  found <- list.files(rundir, pattern = "^part-[0-9]+$")
  found <- found[order(as.integer(sub("^part-", "", found)))]
  parts <- list()
  for (f in found) {
    summary <- file.path(rundir, f, "summary.csv")
    parts[[length(parts) + 1]] <- list(folder = file.path(rundir, f), summary = summary)
    if (!file.exists(summary) || length(diagnostics(summary))) break
  }
  parts
}

# The parts' summaries read together (NULL when no header was written),
# and the rows of each part (attribute "rows").
read_outputs <- function(parts, whole) {
  read <- lapply(parts, function(p) if (file.exists(p$summary)) read_summary(p$summary, whole))
  rows <- vapply(read, function(r) if (is.null(r)) 0L else nrow(r), integer(1))
  known <- Filter(Negate(is.null), read)
  if (!length(known)) return(list(raw = NULL, rows = rows))
  list(raw = if (length(known) == 1) known[[1]] else do.call(rbind, known), rows = rows)
}

# Raises the run's gridmean_stop or gridmean_error, if any; returns the
# result otherwise.
raise_outcome <- function(result, code, ran, files, verdicts, explain, diagnostics_path) {
  if (!is.null(code)) {
    found <- if (is.null(diagnostics_path)) character() else diagnostics(diagnostics_path)
    row <- NULL
    if (!is.null(verdicts)) {
      stops <- verdicts$row[verdicts$outcome %in% stop_outcomes]
      if (length(stops)) row <- stops[1]
    }
    where <- if (is.null(row)) "" else sprintf(" at row %d", row)
    stop(condition("gridmean_stop", sprintf("gridmean stopped%s (STOP %s): %s", where, code,
                                            paste(found, collapse = " / ")),
                   code = code, diagnostics = found, row = row, result = result))
  }
  if (ran$status != 0)
    stop(condition("gridmean_error", sprintf("gridmean ended with exit status %d:\n%s", ran$status,
                                             paste(result$stderr, collapse = "\n")),
                   status = ran$status, stderr = result$stderr, result = result))
  if (explain && is.null(verdicts)) {
    err <- read_text(files$explain_err)
    stop(condition("gridmean_error", sprintf("gridmean-explain ended with exit status %s:\n%s",
                                             format(ran$explain_status), paste(err, collapse = "\n")),
                   status = ran$explain_status, stderr = err, result = result))
  }
  result
}

# A data.table in gives data.tables out.
as_input_kind <- function(result, records) {
  if (!inherits(records, "data.table") || !requireNamespace("data.table", quietly = TRUE)) return(result)
  for (part in c("summary", "series", "verdicts"))
    if (!is.null(result[[part]])) result[[part]] <- data.table::as.data.table(result[[part]])
  result
}

gridmean_run <- function(records, monthly_dir, series = FALSE, explain = TRUE, jobs = 1, program = NULL,
                         weights = "months", na = "pass", missing = NULL, min_coverage = 0, buffer = NULL,
                         buffer_weights = "equal", nearest = NULL, cells = FALSE) {
  check_arguments(jobs, na, weights)
  check_missing(missing, min_coverage)
  if (!is.null(buffer) || !is.null(nearest))
    return(buffer_run(records, monthly_dir, series, explain, jobs, program, weights, na, missing, min_coverage,
                      buffer, buffer_weights, nearest, cells))
  if (identical(weights, "days"))
    return(relabel_record(day_weighted(records, monthly_dir, series = series, explain = explain, jobs = jobs,
                                       program = program, na = na, missing = missing, min_coverage = min_coverage),
                          call_options(monthly_dir, series = series, explain = explain, jobs = jobs,
                                       weights = weights, na = na, missing = missing_choice(missing),
                                       min_coverage = min_coverage)))
  given <- missing
  missing <- missing_choice(missing)
  keep_series <- series
  series <- series || (!explain && (missing == "omit" || min_coverage > 0))
  needed <- c("gridmean", if (explain) "gridmean-explain", if (jobs > 1) "gridmean-split", "gridmean-watch")
  programs <- find_programs(program, needed)
  monthly <- check_monthly(monthly_dir)
  recs <- check_records(records, na)

  tmp <- temporary_folder()
  on.exit(remove_folder(tmp), add = TRUE)
  rundir <- file.path(tmp, "run")
  link_monthly(monthly, rundir)
  files <- lapply(c(summary = "summary", stderr = "stderr", status = "status", verdicts = "verdicts",
                    explain_err = "explain.err", explain_status = "explain.status", written = "written",
                    explain_done = "explain.done", done = "done", pid = "pid", record = "record.json"),
                  function(f) file.path(tmp, f))
  # Interrupted (or failing) before the programs are done, they are ended
  # first (on.exit runs its expressions in the order added, after = FALSE
  # puts this one before the removal).
  on.exit(end_programs(files$pid, files$done), add = TRUE, after = FALSE)
  explained <- function(explain_status) {
    if (explain_status %in% c(0L, 1L) && file.exists(files$verdicts) && file.size(files$verdicts) > 0)
      verdict_frame(files$verdicts, recs)
  }
  ran <- run_programs(programs, recs, files, rundir, monthly, explain, jobs, tmp, explained)
  stderr <- read_text(files$stderr)
  code <- stop_code(ran$status, stderr)

  verdicts <- ran$verdicts
  parts <- output_parts(rundir, files, jobs)
  read <- read_outputs(parts, whole = is.null(code) && ran$status == 0)
  summary <- summary_frame(read$raw, recs, verdicts)
  check_agreement(verdicts, summary, ran$status, stderr)
  result <- structure(list(summary = summary, series = NULL, verdicts = verdicts, status = ran$status,
                           stderr = stderr), class = "gridmean_result")
  if (series && !is.null(read$raw)) {
    chunks <- Map(function(p, n) list(folder = p$folder, rows = n), parts, read$rows)
    result$series <- series_frame(chunks, names(read$raw)[-(1:3)], summary)
  }
  last <- if (length(parts)) parts[[length(parts)]]$summary else NULL
  result <- raise_outcome(result, code, ran, files, verdicts, explain, last)
  values <- if (is.null(read$raw)) character() else names(read$raw)[-(1:3)]
  summary <- month_means(result$summary, result$series, values, missing, min_coverage)
  zeros <- attr(summary, "zeros")
  attr(summary, "zeros") <- NULL
  result$summary <- summary
  if (!keep_series) result$series <- NULL
  warn_zero(zeros, nrow(summary), "means", given)
  record <- read_record(files$record, call_options(monthly_dir, series = keep_series, explain = explain, jobs = jobs,
                                                   weights = "months", na = na, missing = missing,
                                                   min_coverage = min_coverage))
  with_record(as_input_kind(result, records), record)
}

gridmean_explain <- function(records, monthly_dir, program = NULL, na = "pass") {
  check_arguments(1, na)
  programs <- find_programs(program, c("gridmean-explain", "gridmean-watch"))
  monthly <- check_monthly(monthly_dir)
  recs <- check_records(records, na)
  tmp <- temporary_folder()
  on.exit(remove_folder(tmp), add = TRUE)
  table <- file.path(tmp, "records.csv")
  write_record_table(recs, table)
  verdicts <- file.path(tmp, "verdicts.csv")
  err <- file.path(tmp, "explain.err")
  record <- file.path(tmp, "record.json")
  # The shell becomes gridmean-explain (exec), watched by its pid and start time.
  status <- system(paste(watch_self_line(programs[["gridmean-watch"]]),
                         sprintf("cd %s && exec %s --record %s < %s > %s 2> %s", shQuote(monthly),
                                 shQuote(programs[["gridmean-explain"]]), shQuote(record), shQuote(table),
                                 shQuote(verdicts),
                                 shQuote(err)), sep = "\n"))
  stderr <- read_text(err)
  if (!status %in% c(0L, 1L) || !file.exists(verdicts) || file.size(verdicts) == 0) {
    code <- stop_code(status, stderr)
    if (!is.null(code)) {
      found <- diagnostics(verdicts)
      stop(condition("gridmean_stop", sprintf("gridmean-explain stopped (STOP %s): %s", code,
                                              paste(found, collapse = " / ")),
                     code = code, diagnostics = found, row = NULL, result = NULL))
    }
    stop(condition("gridmean_error", sprintf("gridmean-explain ended with exit status %d:\n%s", status,
                                             paste(stderr, collapse = "\n")),
                   status = status, stderr = stderr))
  }
  v <- verdict_frame(verdicts, recs)
  if (inherits(records, "data.table") && requireNamespace("data.table", quietly = TRUE))
    v <- data.table::as.data.table(v)
  with_record(v, read_record(record, call_options(monthly_dir, na = na)))
}

print.gridmean_result <- function(x, ...) {
  values <- setdiff(names(x$summary), c("row", "idnumber", "domain", "GridX", "GridY", coverage_columns))
  cat(sprintf("gridmean run: exit status %d, %d located record(s), %d value column(s)%s\n", x$status,
              nrow(x$summary), length(values),
              if (length(x$stderr)) paste0("; standard error:\n  ", paste(x$stderr, collapse = "\n  ")) else ""))
  if (!is.null(x$verdicts)) {
    counts <- table(x$verdicts$outcome)
    cat("verdicts:", paste(sprintf("%s %d", names(counts), as.integer(counts)), collapse = ", "), "\n")
  }
  print(utils::head(x$summary, 10), ...)
  if (nrow(x$summary) > 10) cat(sprintf("... %d more rows in $summary\n", nrow(x$summary) - 10))
  invisible(x)
}
