# The R side of the packages' agreement check: a cohort's pregnancy windows
# weighted by days at the birth address and through the residential
# history, under each choice for months without data, written as CSV.
library(gridmean)
args <- commandArgs(TRUE)
data <- args[1]
out <- args[2]
births <- read.csv(file.path(data, "cohort", "births.csv"), colClasses = c(idnumber = "character"))
segments <- read.csv(file.path(data, "cohort", "segments.csv"), colClasses = c(idnumber = "character"))
w <- gridmean_pregnancy(births$birth, gestation_weeks = births$gestation_weeks)
records <- cbind(births[w$row, c("idnumber", "latitude", "longitude")], w)
windows <- data.frame(idnumber = records$idnumber, start = w$start, end = w$end)
choices <- list(zero = list("zero", 0), omit = list("omit", 0), cover = list("omit", 0.75))
for (name in names(choices)) {
  missing <- choices[[name]][[1]]
  cover <- choices[[name]][[2]]
  r <- suppressWarnings(gridmean_run(records, data, weights = "days", missing = missing, min_coverage = cover))
  s <- r$summary
  s$window <- records$window[s$row]
  s$row <- s$row - 1L
  write.csv(s, file.path(out, sprintf("pregnancy-%s.R.csv", name)), row.names = FALSE)
  h <- suppressWarnings(gridmean_history(segments, windows, data, missing = missing, min_coverage = cover))
  h$row <- h$row - 1L
  write.csv(h, file.path(out, sprintf("history-%s.R.csv", name)), row.names = FALSE)
}
v <- r$verdicts
write.csv(data.frame(row = v$row - 1L, outcome = v$outcome), file.path(out, "verdicts.R.csv"), row.names = FALSE)
b <- suppressWarnings(gridmean_run(records, data, missing = "omit", buffer = 1.5, buffer_weights = "area", nearest = 3,
                                   cells = TRUE))
b$summary$row <- b$summary$row - 1L
b$cells$row <- b$cells$row - 1L
write.csv(b$summary, file.path(out, "buffer.R.csv"), row.names = FALSE)
write.csv(b$cells, file.path(out, "buffer-cells.R.csv"), row.names = FALSE)
write.csv(data.frame(row = b$verdicts$row - 1L, outcome = b$verdicts$outcome, nearest_km = b$verdicts$nearest_km),
          file.path(out, "buffer-verdicts.R.csv"), row.names = FALSE)
