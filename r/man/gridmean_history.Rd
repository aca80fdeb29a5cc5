\name{gridmean_history}
\alias{gridmean_history}
\title{Exposures over residential histories}
\description{
One exposure per person and window from several address segments per
person, each address weighted by the days spent there.
}
\usage{
gridmean_history(segments, windows, monthly_dir, explain = TRUE, jobs = 1,
                 program = NULL)
}
\arguments{
\item{segments}{the address segments, one row each: \code{idnumber}, the
place (\code{latitude} and \code{longitude}, or \code{GridX}, \code{GridY}
and \code{which.bb}), \code{start} and \code{end} (the first and last day at
the address, both counted).}
\item{windows}{the windows asked for: \code{idnumber}, \code{start},
\code{end} (other columns are ignored).}
\item{monthly_dir, explain, jobs, program}{as for \code{\link{gridmean_run}}.}
}
\details{
Each window is cut into the pieces spent at each address, and each piece is
weighted by its days in every month (as \code{weights = "days"} does), so
that the month of a move is shared between the two addresses by their days,
not counted twice. A month without data counts 0.0, as in the means of
\code{gridmean}.
}
\value{
A data frame with one row per row of \code{windows}, in order: \code{row},
\code{idnumber}, \code{days_asked} (the window's days),
\code{days_in_period} (its days inside 2000-2002 at a located address: the
days the exposure stands on), \code{months_without_data} (the pieces' months
without data, a shared month counted once per address), and one column per
value column, the day-weighted mean (\code{NaN} where no day is located).
A data.table in gives a data.table out. \code{gridmean.history} of the
Python package gives the same results.
}
\examples{
\dontrun{
segments <- data.frame(idnumber = c(1, 1), latitude = c(37.7749, 37.8044),
                       longitude = c(-122.4194, -122.2712),
                       start = as.Date(c("1999-01-01", "2001-02-10")),
                       end = as.Date(c("2001-02-09", "2003-01-01")))
windows <- data.frame(idnumber = 1, start = as.Date("2000-11-01"), end = as.Date("2001-06-30"))
gridmean_history(segments, windows, "monthly")
}
}
