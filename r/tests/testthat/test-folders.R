# The temporary folders that calls killed with SIGKILL leave behind, and
# the next call that removes them and nothing else.

test_that("a call removes the folders that killed calls left, and no other", {
  data <- sample_data()
  root <- normalizePath(tempfile("orphans-"), mustWork = FALSE)
  outside <- tempfile("outside-")
  held <- tempfile("held-")
  hold <- file.path(held, "hold")
  dir.create(root)
  dir.create(held)
  file.create(hold)
  on.exit(unlink(c(root, outside, held), recursive = TRUE), add = TRUE)
  # Programs that read their table, then run until the hold file goes: a
  # call on them stays in its run. gridmean-explain says when it has read.
  for (name in c("gridmean", "gridmean-explain")) {
    said <- if (name == "gridmean-explain") sprintf(": > %s/read.$$", shQuote(held))
    writeLines(c("#!/bin/sh", "cat > /dev/null", said, sprintf("while [ -e %s ]; do sleep 0.05; done", shQuote(hold))),
               file.path(held, name))
    Sys.chmod(file.path(held, name), "0755")
  }
  stopifnot(file.symlink(file.path(programs(), "gridmean-watch"), file.path(held, "gridmean-watch")))
  on.exit(unlink(hold), add = TRUE, after = FALSE)
  call <- function(program) {
    code <- "a <- commandArgs(TRUE); gridmean::gridmean_run(file.path(a[1], 'records.csv'), a[1], program = a[2])"
    system(sprintf("TMPDIR=%s R_LIBS=%s Rscript -e %s %s %s > /dev/null 2>&1", shQuote(root),
                   shQuote(paste(.libPaths(), collapse = ":")), shQuote(code), shQuote(data), shQuote(program)),
           wait = program == programs())
  }
  owner_of <- function(folder) {
    path <- file.path(root, folder, "owner")
    if (file.exists(path)) readChar(path, file.size(path), useBytes = TRUE) else NA_character_
  }
  # A call on the held programs, once they have read its table: its folder.
  held_call <- function() {
    before <- list.files(root, pattern = "^gridmean-")
    read <- length(list.files(held, pattern = "^read[.]"))
    call(held)
    deadline <- Sys.time() + 60
    repeat {
      new <- setdiff(list.files(root, pattern = "^gridmean-"), before)
      if (length(new) == 1 && length(list.files(held, pattern = "^read[.]")) > read) return(new)
      if (Sys.time() > deadline) stop("no call on the held programs in 60 s")
      Sys.sleep(0.02)
    }
  }
  owner_field <- function(text, k) strsplit(text, " ", fixed = TRUE)[[1]][k]
  with_field <- function(text, k, value) {
    f <- strsplit(sub("\n$", "", text), " ", fixed = TRUE)[[1]]
    f[k] <- value
    paste0(paste(f, collapse = " "), "\n")
  }
  folder_at <- function(path, owner) {
    dir.create(path)
    writeLines("some output", file.path(path, "summary"))
    if (!is.null(owner)) writeChar(owner, file.path(path, "owner"), eos = NULL)
  }

  # A call that runs on, and one killed (whose start keeps the other's folder).
  live_folder <- held_call()
  live <- owner_of(live_folder)
  killed <- held_call()
  dead <- owner_of(killed)
  pid <- as.integer(owner_field(dead, 2))
  tools::pskill(pid, tools::SIGKILL)
  deadline <- Sys.time() + 20
  while (length(alive(pid)) && Sys.time() < deadline) Sys.sleep(0.02)
  expect_true(dir.exists(file.path(root, killed)), label = "the folder of the killed call, before the next call")

  cases <- list(
    list(name = killed, call = TRUE, removed = TRUE, why = "its call was killed"),
    list(name = live_folder, call = TRUE, removed = FALSE, why = "its call runs"),
    list(name = "gridmean-reused", owner = with_field(live, 3, "1"), removed = TRUE,
         why = "its pid is now another process's"),
    list(name = "gridmean-otherboot", owner = with_field(dead, 4, "00000000-0000-0000-0000-000000000000"),
         removed = FALSE, why = "its owner ran on another boot or machine"),
    list(name = "gridmean-unmarked", owner = NULL, removed = FALSE, why = "it has no owner file"),
    list(name = "gridmean-half", owner = sub("\n$", "", dead), removed = FALSE, why = "its owner file is cut short"),
    list(name = "gridmean-link", link = TRUE, removed = FALSE, why = "it is a link to a folder"),
    list(name = "gridmean-split.abc123", owner = dead, removed = FALSE, why = "it is named otherwise")
  )
  if (identical(effective_uid(), 0L))
    cases[[length(cases) + 1]] <- list(name = "gridmean-otheruser", owner = dead, chown = TRUE, removed = FALSE,
                                       why = "it is another user's")
  for (case in cases) {
    path <- file.path(root, case$name)
    if (isTRUE(case$link)) {
      folder_at(outside, dead)
      file.symlink(outside, path)
    } else if (!isTRUE(case$call)) {
      folder_at(path, case$owner)
    }
    if (isTRUE(case$chown)) system2("chown", c("-R", "65534", shQuote(path)))
  }

  expect_identical(call(programs()), 0L)
  removed <- function(case) !case$name %in% list.files(root, all.files = TRUE)
  gone <- Filter(function(case) case$removed, cases)
  # Folders are removed in the background.
  deadline <- Sys.time() + 20
  while (!all(vapply(gone, removed, logical(1))) && Sys.time() < deadline) Sys.sleep(0.05)
  for (case in cases)
    expect_identical(removed(case), case$removed, label = sprintf("%s removed (%s)", case$name, case$why))
  expect_identical(sort(list.files(outside)), c("owner", "summary"), label = "the folder the link names")
  expect_true(file.exists(file.path(root, live_folder, "owner")), label = "the running call's owner file")
  # The running call ends once its programs do.
  unlink(hold)
  pid <- as.integer(owner_field(live, 2))
  deadline <- Sys.time() + 20
  while (length(alive(pid)) && Sys.time() < deadline) Sys.sleep(0.05)
})
