\name{gridmean_run}
\alias{gridmean_run}
\alias{gridmean_result}
\alias{print.gridmean_result}
\title{Monthly gridded exposures for a table of records}
\description{
Runs the installed \code{gridmean} program on a table of records in a fresh
temporary folder that links the 108 monthly files (or \code{gridmean-split
-j jobs} when \code{jobs > 1}), beside \code{gridmean-explain} when
\code{explain = TRUE}, and returns its outputs tied to the input rows. The
temporary folder (\file{gridmean-*} in the temporary directory) is removed
at the end of the call; one that a call killed outright (SIGKILL, the OOM
killer) left behind is removed by the next call in the same temporary
directory, from any R session or Python process of the same user. The
programs of a call whose R session is killed outright end within a few
seconds of it: a watch started with them ends them (SIGTERM, 5 s, SIGKILL)
once the session is gone.
}
\usage{
gridmean_run(records, monthly_dir, series = FALSE, explain = TRUE, jobs = 1,
             program = NULL, weights = "months", na = "pass", missing = NULL,
             min_coverage = 0, buffer = NULL, buffer_weights = "equal",
             nearest = NULL, cells = FALSE)
}
\arguments{
\item{records}{a data frame, or the path of a CSV file, with the columns
\code{idnumber}, \code{latitude} and \code{longitude} (or \code{GridX},
\code{GridY} and \code{which.bb}), \code{year.in}, \code{month.in},
\code{year.out} and \code{month.out}, named exactly so; other columns are
ignored. When both a place and a cell are given the place is used.
\code{\link{gridmean_windows}} makes the four window columns from two dates.}
\item{monthly_dir}{the folder of the 108 monthly files
(\code{\link{gridmean_monthly_files}}).}
\item{series}{also read the month-by-month values.}
\item{explain}{also run \code{gridmean-explain} (side by side) and return its
verdicts; the summary's \code{domain} comes from them.}
\item{jobs}{more than 1: run \code{gridmean-split -j jobs --parts} and read
each chunk's outputs where it wrote them.}
\item{program}{the folder of the programs, or the path of \code{gridmean}
with the others beside it. Default: option \code{gridmean.program}, then the
environment variable \code{GRIDMEAN}, then the PATH.}
\item{weights}{\code{"months"}: the means as \code{gridmean} prints them,
every month of the window alike; \code{"days"}: each month weighted by the
days of the window in it, for windows given by the date columns
\code{start} and \code{end} (first and last day, both counted; the window
columns are made from them). Day-weighted means are computed from the
series values, which have three significant digits (each within 0.05 \% to
0.5 \% of the monthly value), so they are within 0.5 \% of the window's
largest monthly value of the exact weighted mean; the summary gains
\code{days_in_period}, the series (with \code{series = TRUE}) the column
\code{days}.}
\item{na}{\code{"pass"}: a row with a missing (\code{NA} or empty) place or
window value is not given to the programs and gets the verdict
\code{missing_place} or \code{missing_window} (the place first) and no
exposure; \code{"refuse"}: such a row is an error before anything runs, as
before. Text in a number column is refused either way.}
\item{missing}{\code{"zero"}: a month in which no monthly file lists the
record's cell counts as 0.0 in the mean, as \code{gridmean} prints it;
\code{NULL} (the default): the same, and a call that counts such months as
0 in any mean it returns warns once (class \code{gridmean_missing_months})
with their count; \code{"omit"}: the mean is over the months with data
(weighted by their days with \code{weights = "days"}).}
\item{min_coverage}{the share (0 to 1) of the window's months (days, with
\code{weights = "days"}) inside 2000-2002 that must have data; below it the
means are \code{NaN}. With \code{explain = FALSE} the months without data
are counted in the series, read for it where needed. With
\code{weights = "days"} the summary's \code{days_with_data} gives the days
in months with data.}
\item{buffer}{\code{NULL} (the default), or \code{r} km from 0 to 50: each
record's means are the mean over the cells whose centres lie within
\code{r} km of its point in the grids' plane (the cell holding the point
always counts) of each cell's window mean; cells without data (listed in no
monthly file, or with no mean under \code{missing} and
\code{min_coverage}) leave the mean. The summary gains \code{cells_used}
and \code{cells_without_data}; \code{domain}, \code{GridX} and
\code{GridY} are the holding cell's, \code{months_without_data} the
largest among the cells used. A record on a cell without data whose buffer
has cells with data gets their mean (its verdict stays
\code{no_data_cell}). Needs \code{explain = TRUE}, \code{series = FALSE}
and \code{weights = "months"}.}
\item{buffer_weights}{\code{"equal"}: every cell of the buffer alike;
\code{"area"}: each cell weighted by its area inside the circle.}
\item{nearest}{\code{NULL} (the default, off), or \code{r} km from 0 to 50:
a record outside every domain, or whose cells (its own, or its buffer's)
have no data, takes the nearest cell with data whose centre lies within
\code{r} km; its verdict is \code{located_nearest} with the distance in
the verdicts' column \code{nearest_km}, and \code{cells_without_data}
counts the nearer cells without data.}
\item{cells}{with \code{buffer} or \code{nearest}: \code{TRUE} adds
\code{$cells}, one row per record and cell looked at (\code{row},
\code{idnumber}, \code{domain}, \code{GridX}, \code{GridY},
\code{distance_km}, \code{weight}, \code{with_data}).}
}
\details{
Before anything runs, the records are checked for what cannot be written as
\code{gridmean}'s table: a missing column, a value that is not a number (a
whole number for identifiers, years, months and cells), a missing value
(\code{NA}, an empty text), a latitude or longitude that is not finite, a
domain name holding a comma or a line end. The error names the rows. A
missing program or monthly file is an error too. Everything that
\code{gridmean} itself judges (dates outside its range, reversed windows,
places outside the domains) is left to it and shows in the verdicts.

The table is given to the programs with the row number as identifier, so
that every summary row names its input row even where identifiers repeat;
\code{idnumber} in the outputs is the user's own.

With \code{data.table} installed, tables are written and read with
\code{fwrite} and \code{fread}; otherwise with base R.
}
\value{
A list of class \code{gridmean_result}:
\item{summary}{one row per located record: \code{row} (the input row),
\code{idnumber}, \code{domain} (from the verdicts; with \code{explain =
FALSE}, \code{which.bb} for records given by cell and \code{NA} for places),
\code{GridX}, \code{GridY}, and one numeric column per value column: the
mean as printed by \code{gridmean}, three significant digits (values below
1.0e-30 are printed as 0); then \code{months_asked} (the window's length as
given), \code{months_in_period} (the months of it inside 2000-01 ..
2002-12, over which the mean is taken) and \code{months_without_data}
(months of that clipped window whose cell no monthly file lists: they count
as 0.0 in the mean), from the verdicts (\code{NA} with \code{explain =
FALSE}). A data.table in gives data.tables out.}
\item{series}{with \code{series = TRUE}: \code{row}, \code{idnumber},
\code{column}, \code{year}, \code{month}, \code{value}, one row per record,
value column and calendar month of its window inside 2000-01 .. 2002-12.}
\item{verdicts}{with \code{explain = TRUE}: \code{gridmean-explain}'s table
with \code{row} in front and the user's \code{idnumber} on every line, one
line per input row (the rows passed through with \code{line} \code{NA}).}
\item{status, stderr}{\code{gridmean}'s exit status and standard error
lines.}
With \code{explain = TRUE} the result has the attribute
\code{gridmean_record}: the run's record (see
\code{\link{gridmean_record_write}}).
}
\section{Errors}{
A stop (exit status 0 with \code{STOP} on standard error) is an error of
class \code{gridmean_stop} holding \code{code}, \code{diagnostics},
\code{row} (the stopping input row, when the verdicts tell it) and
\code{result} (the rows written before the stop). A run-time error (any
other exit status) is of class \code{gridmean_error} with \code{status},
\code{stderr} and \code{result}. An argument refused before anything runs
(\code{jobs}, \code{na}, \code{weights}, a missing monthly folder or file,
records that cannot be written as \code{gridmean}'s table) is of class
\code{gridmean_argument_error}. All are of class
\code{gridmean_condition}, so that \code{tryCatch(...,
gridmean_condition = function(e) ...)} catches any.
}
\examples{
\dontrun{
cohort <- data.frame(idnumber = c(101, 102), latitude = c(37.7749, 38.5816),
                     longitude = c(-122.4194, -121.4944))
records <- cbind(cohort, gridmean_windows(as.Date(c("1999-11-01", "2002-10-01")),
                                          as.Date(c("2000-03-31", "2004-06-30"))))
result <- gridmean_run(records, "/data/monthly")
result$summary
}
}
