# The R side of the packages' agreement check: a cohort's pregnancy windows
# weighted by days and a residential history, written as CSV.
library(gridmean)
args <- commandArgs(TRUE)
data <- args[1]
out <- args[2]
cohort <- read.csv(file.path(data, "records.csv"), check.names = FALSE)
cohort$latitude[c(3, 9)] <- NA
cohort$birth <- as.Date("2000-03-01") + (cohort$idnumber * 37) %% 1000
cohort$weeks <- 22 + (cohort$idnumber * 7) %% 20
w <- gridmean_pregnancy(cohort$birth, gestation_weeks = cohort$weeks)
records <- cbind(cohort[w$row, c("idnumber", "latitude", "longitude")], w)
r <- gridmean_run(records, data, weights = "days")
s <- r$summary
s$window <- records$window[s$row]
s$row <- s$row - 1L
write.csv(s, file.path(out, "pregnancy.R.csv"), row.names = FALSE)
v <- r$verdicts
write.csv(data.frame(row = v$row - 1L, outcome = v$outcome), file.path(out, "verdicts.R.csv"), row.names = FALSE)
segments <- data.frame(idnumber = cohort$idnumber %% 40, latitude = cohort$latitude, longitude = cohort$longitude,
                       start = as.Date("1999-01-01") + (cohort$idnumber * 53) %% 1400)
segments$end <- segments$start + 30 + (cohort$idnumber * 11) %% 500
segments <- segments[!is.na(segments$latitude), ]
windows <- data.frame(idnumber = 0:39, start = as.Date("2000-02-11") + (0:39) * 17)
windows$end <- windows$start + 200
h <- gridmean_history(segments, windows, data)
h$row <- h$row - 1L
write.csv(h, file.path(out, "history.R.csv"), row.names = FALSE)
