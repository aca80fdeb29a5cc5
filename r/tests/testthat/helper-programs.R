# The programs (GRIDMEAN: the folder of gridmean, gridmean-explain,
# gridmean-sample and, for jobs > 1, gridmean-split), a small synthetic data
# set made once, and the programs' own outputs run by hand for comparison.

programs <- function() {
  folder <- Sys.getenv("GRIDMEAN")
  if (!nzchar(folder) || !file.exists(file.path(folder, "gridmean")))
    skip("set GRIDMEAN to the folder of the built programs")
  folder
}

data_env <- new.env()

# Monthly files with half the cells listed and a few months missing; a table
# by place with repeated identifiers and one by cell whose first two records
# name the same cell number in SFBA and LA.
sample_data <- function() {
  if (!is.null(data_env$folder)) return(data_env$folder)
  folder <- tempfile("gridmean-data-")
  status <- system2(file.path(programs(), "gridmean-sample"),
                    c("--out", folder, "--columns", "2", "--cells", "0.5", "--missing", "0.02",
                      "--records", "40", "--grid-records", "30", "--seed", "3"), stdout = FALSE)
  stopifnot(status == 0)
  place <- read.csv(file.path(folder, "records.csv"), check.names = FALSE)
  place$idnumber[c(4, 8, 12)] <- 5
  write.csv(place, file.path(folder, "records.csv"), row.names = FALSE, quote = FALSE)
  cell <- read.csv(file.path(folder, "records_grid.csv"), check.names = FALSE)
  sfba <- read.csv(file.path(folder, "PM_Jorv_SFBA1KM.200001.csv"))[, 1:2]
  la <- read.csv(file.path(folder, "PM_Jorv_LA1KM.200001.csv"))[, 1:2]
  both <- merge(sfba, la)
  both <- both[both$GridX <= 100 & both$GridY <= 88, ][1, ]
  cell[1:2, c("GridX", "GridY")] <- both[c(1, 1), c("GridX", "GridY")]
  cell[["which.bb"]][1:2] <- c("SFBA", "LA")
  cell[1:2, c("year.in", "month.in", "year.out", "month.out")] <- list(2000, 1, 2002, 12)
  write.csv(cell, file.path(folder, "records_grid.csv"), row.names = FALSE, quote = FALSE)
  data_env$folder <- folder
  folder
}

link_monthly <- function(from, to, names = gridmean_monthly_files()) {
  dir.create(to)
  stopifnot(all(file.symlink(file.path(from, names), file.path(to, names))))
  to
}

# gridmean and gridmean-explain as a user runs them, in a folder of links.
cli_run <- function(table) {
  work <- link_monthly(sample_data(), tempfile("gridmean-cli-"))
  out <- file.path(work, "out.txt")
  err <- file.path(work, "err.txt")
  status <- system(sprintf("cd %s && %s < %s > %s 2> %s", shQuote(work), shQuote(file.path(programs(), "gridmean")),
                           shQuote(table), shQuote(out), shQuote(err)))
  lines <- sub("\r$", "", readLines(out))
  at <- match(TRUE, startsWith(lines, "idnumber,"))
  rows <- lines[-seq_len(at)]
  rows <- rows[nchar(rows) > 16 & substr(rows, 17, 17) == ","]
  system(sprintf("cd %s && %s < %s > %s 2> /dev/null", shQuote(work),
                 shQuote(file.path(programs(), "gridmean-explain")), shQuote(table),
                 shQuote(file.path(work, "verdicts.csv"))))
  list(status = status, stderr = sub("\r$", "", readLines(err)), work = work,
       names = trimws(strsplit(lines[at], ",")[[1]]),
       fields = lapply(strsplit(rows, ","), trimws),
       verdicts = read.csv(file.path(work, "verdicts.csv"), colClasses = "character"))
}

# (id, YY_in, MM_in, values) of every row of one of its series files.
cli_series <- function(run, column) {
  lines <- sub("\r$", "", readLines(file.path(run$work, paste0(column, ".csv"))))[-1]
  lines <- lines[nzchar(trimws(lines))]
  lapply(strsplit(lines, ","), function(f) {
    f <- trimws(f)
    list(id = as.numeric(f[1]), yy = as.integer(f[2]), mm = as.integer(f[3]), values = as.numeric(f[-(1:5)]))
  })
}
