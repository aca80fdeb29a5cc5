# Interrupts, a caller killed outright, and signals that land on the
# calling session while it hands its table to the programs.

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

# Process ids of the processes whose working folder lies in `folder`, or
# whose command line names it.
processes_in <- function(folder) {
  pids <- grep("^[0-9]+$", list.files("/proc"), value = TRUE)
  inside <- vapply(pids, function(p) {
    cwd <- suppressWarnings(Sys.readlink(file.path("/proc", p, "cwd")))
    command <- tryCatch(suppressWarnings(readBin(file.path("/proc", p, "cmdline"), "raw", 65536)),
                        error = function(e) raw())
    command <- rawToChar(command[command != as.raw(0)])
    (!is.na(cwd) && startsWith(cwd, folder)) || grepl(folder, command, fixed = TRUE)
  }, logical(1))
  as.integer(pids[inside])
}

test_that("an interrupt mid-run leaves no process, pipe, temporary or memory folder", {
  data <- sample_data()
  for (jobs in c(1, 2)) {
    if (jobs > 1 && !file.exists(file.path(programs(), "gridmean-split"))) next
    tmp <- normalizePath(tempfile("tmp-"), mustWork = FALSE)
    memory <- tempfile("memory-")
    dir.create(tmp)
    dir.create(memory)
    script <- tempfile(fileext = ".R")
    writeLines(c("library(gridmean)", "a <- commandArgs(TRUE)",
                 "base <- read.csv(file.path(a[1], 'records.csv'), check.names = FALSE)",
                 "records <- base[rep(seq_len(nrow(base)), length.out = 2e6), ]",
                 "cat(Sys.getpid(), file = a[4]); file.create(a[5])",
                 "gridmean_run(records, a[1], series = TRUE, jobs = as.integer(a[2]), program = a[3])",
                 "file.create(paste0(a[5], '.finished'))"), script)
    pid_file <- tempfile()
    ready <- tempfile()
    libs <- paste(.libPaths(), collapse = ":")
    system(sprintf("TMPDIR=%s GRIDMEAN_SPLIT_MEMORY_DIR=%s R_LIBS=%s Rscript %s %s %d %s %s %s > /dev/null 2>&1",
                   shQuote(tmp), shQuote(memory), shQuote(libs), shQuote(script), shQuote(data), jobs,
                   shQuote(programs()), shQuote(pid_file), shQuote(ready)), wait = FALSE)
    deadline <- Sys.time() + 120
    while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.02)
    pid <- as.integer(readLines(pid_file, warn = FALSE))
    running <- function() {
      any(vapply(processes_in(tmp), function(p) {
        exe <- suppressWarnings(Sys.readlink(file.path("/proc", p, "exe")))
        !is.na(exe) && basename(exe) == "gridmean"
      }, logical(1)))
    }
    # Interrupted while gridmean itself runs (for the split: its chunks).
    while (!running() && Sys.time() < deadline) Sys.sleep(0.01)
    expect_true(running(), label = sprintf("gridmean running (jobs = %d)", jobs))
    Sys.sleep(0.2)
    tools::pskill(pid, tools::SIGINT)
    while (file.exists(file.path("/proc", pid)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_false(file.exists(paste0(ready, ".finished")), label = sprintf("the run finished (jobs = %d)", jobs))
    leftover <- function() {
      length(processes_in(tmp)) + length(list.files(tmp, all.files = TRUE, no.. = TRUE)) +
        length(list.files(memory, all.files = TRUE, no.. = TRUE))
    }
    # Ended at once: the programs get 5 s after SIGTERM, the folder goes in the background.
    deadline <- Sys.time() + 15
    while (leftover() > 0 && Sys.time() < deadline) Sys.sleep(0.05)
    expect_identical(processes_in(tmp), integer(), label = sprintf("processes (jobs = %d)", jobs))
    expect_identical(list.files(tmp, all.files = TRUE, no.. = TRUE), character())
    expect_identical(list.files(memory, all.files = TRUE, no.. = TRUE), character())
  }
})

# The programs with one (`slow`) that reads its table and then runs on for
# minutes, as at 10^8 records.
slow_programs <- function(folder, slow) {
  dir.create(folder)
  for (name in c("gridmean", "gridmean-explain", "gridmean-split", "gridmean-watch")) {
    if (name == slow) {
      writeLines(c("#!/bin/sh", "cat > /dev/null", "exec sleep 300"), file.path(folder, name))
      Sys.chmod(file.path(folder, name), "0755")
    } else {
      stopifnot(file.symlink(file.path(programs(), name), file.path(folder, name)))
    }
  }
  folder
}

# Ids of the processes whose environment holds GRIDMEAN_TEST_MARK=mark.
marked <- function(mark) {
  pids <- grep("^[0-9]+$", list.files("/proc"), value = TRUE)
  has <- vapply(pids, function(p) {
    env <- tryCatch(suppressWarnings(readBin(file.path("/proc", p, "environ"), "raw", 1e6)), error = function(e) raw())
    if (!length(env)) return(FALSE)
    env[env == as.raw(0)] <- as.raw(10)
    paste0("GRIDMEAN_TEST_MARK=", mark) %in% strsplit(rawToChar(env), "\n", fixed = TRUE)[[1]]
  }, logical(1))
  as.integer(pids[has])
}

test_that("a caller killed outright leaves no process of the call", {
  data <- sample_data()
  # when: killed as soon as the program shell has started (before the
  # table's pipe is open, most often), or once the slow program (for the
  # split: its chunks) has read its table.
  cases <- list(list(call = "run", jobs = 1, when = "started"), list(call = "run", jobs = 1, when = "read"),
                list(call = "run", jobs = 2, when = "read"), list(call = "explain", jobs = 1, when = "read"))
  for (case in cases) {
    jobs <- case$jobs
    if (jobs > 1 && !file.exists(file.path(programs(), "gridmean-split"))) next
    label <- sprintf("%s, %s, jobs = %d", case$call, case$when, jobs)
    tmp <- normalizePath(tempfile("tmp-"), mustWork = FALSE)
    memory <- tempfile("memory-")
    dir.create(tmp)
    dir.create(memory)
    mark <- basename(tmp)
    slow <- slow_programs(tempfile("programs-"), if (case$call == "run") "gridmean" else "gridmean-explain")
    script <- tempfile(fileext = ".R")
    writeLines(c("library(gridmean)", "a <- commandArgs(TRUE)",
                 "base <- read.csv(file.path(a[1], 'records.csv'), check.names = FALSE)",
                 "records <- base[rep(seq_len(nrow(base)), length.out = 2e4), ]",
                 "cat(Sys.getpid(), file = a[4])",
                 "if (a[5] == 'run') gridmean_run(records, a[1], jobs = as.integer(a[2]), program = a[3])",
                 "if (a[5] == 'explain') gridmean_explain(records, a[1], program = a[3])"), script)
    pid_file <- tempfile()
    libs <- paste(.libPaths(), collapse = ":")
    system(sprintf(paste("TMPDIR=%s GRIDMEAN_SPLIT_MEMORY_DIR=%s GRIDMEAN_TEST_MARK=%s R_LIBS=%s",
                         "Rscript %s %s %d %s %s %s > /dev/null 2>&1"),
                   shQuote(tmp), shQuote(memory), mark, shQuote(libs), shQuote(script), shQuote(data), jobs,
                   shQuote(slow), shQuote(pid_file), case$call), wait = FALSE)
    sleeping <- function() {
      any(vapply(marked(mark), function(p) {
        exe <- suppressWarnings(Sys.readlink(file.path("/proc", p, "exe")))
        !is.na(exe) && basename(exe) == "sleep"
      }, logical(1)))
    }
    started <- function() length(Sys.glob(file.path(tmp, "gridmean-*", "pid"))) > 0
    ready <- if (case$when == "started") started else sleeping
    deadline <- Sys.time() + 120
    while (!ready() && Sys.time() < deadline) Sys.sleep(0.001)
    expect_true(ready(), label = label)
    pid <- as.integer(readLines(pid_file, warn = FALSE))
    tools::pskill(pid, tools::SIGKILL)
    # The watch looks every second; the split gets 5 s after SIGTERM to end its chunks.
    deadline <- Sys.time() + 15
    while (length(setdiff(marked(mark), pid)) + length(list.files(memory, all.files = TRUE, no.. = TRUE)) > 0 &&
           Sys.time() < deadline) Sys.sleep(0.05)
    left <- setdiff(marked(mark), pid)
    tools::pskill(left, tools::SIGKILL)
    expect_identical(left, integer(), label = sprintf("processes (%s)", label))
    expect_identical(list.files(memory, all.files = TRUE, no.. = TRUE), character())
  }
})

test_that("a program shell killed by another process ends the call with an error, and its programs", {
  data <- sample_data()
  tmp <- normalizePath(tempfile("tmp-"), mustWork = FALSE)
  dir.create(tmp)
  mark <- basename(tmp)
  on.exit(tools::pskill(marked(mark), tools::SIGKILL), add = TRUE)  # a call that hangs is not left behind
  slow <- slow_programs(tempfile("programs-"), "gridmean")
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  writeLines(c("library(gridmean)", "a <- commandArgs(TRUE)",
               "e <- tryCatch(gridmean_run(file.path(a[1], 'records.csv'), a[1], program = a[2]),",
               "              gridmean_error = function(e) conditionMessage(e))",
               "writeLines(if (is.character(e)) e else 'no error', a[3])"), script)
  libs <- paste(.libPaths(), collapse = ":")
  system(sprintf("TMPDIR=%s GRIDMEAN_TEST_MARK=%s R_LIBS=%s Rscript %s %s %s %s > /dev/null 2>&1", shQuote(tmp), mark,
                 shQuote(libs), shQuote(script), shQuote(data), shQuote(slow), shQuote(out)), wait = FALSE)
  sleeping <- function() {
    any(vapply(marked(mark), function(p) {
      exe <- suppressWarnings(Sys.readlink(file.path("/proc", p, "exe")))
      !is.na(exe) && basename(exe) == "sleep"
    }, logical(1)))
  }
  deadline <- Sys.time() + 120
  while (!sleeping() && Sys.time() < deadline) Sys.sleep(0.01)
  expect_true(sleeping())
  shell <- as.integer(readLines(Sys.glob(file.path(tmp, "gridmean-*", "pid"))[1], warn = FALSE))
  tools::pskill(shell, tools::SIGKILL)
  deadline <- Sys.time() + 15
  while (!file.exists(out) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_match(paste(if (file.exists(out)) readLines(out), collapse = "\n"), "the programs' shell (pid", fixed = TRUE)
  while (length(marked(mark)) && Sys.time() < deadline) Sys.sleep(0.05)
  left <- marked(mark)
  tools::pskill(left, tools::SIGKILL)
  expect_identical(left, integer())
})
