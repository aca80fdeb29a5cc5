\name{gridmean_history}
\alias{gridmean_history}
\title{Exposures over residential histories}
\description{
One exposure per person and window from several address segments per
person, each address weighted by the days spent there.
}
\usage{
gridmean_history(segments, windows, monthly_dir, explain = TRUE, jobs = 1,
                 program = NULL, missing = NULL, min_coverage = 0)
}
\arguments{
\item{segments}{the address segments, one row each: \code{idnumber}, the
place (\code{latitude} and \code{longitude}, or \code{GridX}, \code{GridY}
and \code{which.bb}), \code{start} and \code{end} (the first and last day at
the address, both counted). Identifiers may be numbers, text or factors;
they come back unchanged. One person's segments must not overlap (an error
names the rows); days between them are gaps, counted in
\code{days_no_segment}.}
\item{windows}{the windows asked for: \code{idnumber}, \code{start},
\code{end} (other columns are ignored). A window without dates gets the
verdict \code{no_window}.}
\item{monthly_dir, explain, jobs, program}{as for \code{\link{gridmean_run}}.}
\item{missing, min_coverage}{as for \code{\link{gridmean_run}}, over the
window's days inside 2000-2002: days at no segment, at a segment without a
place or outside the domains count as days without data.}
}
\details{
Each window is cut into the pieces spent at each address, and each piece is
weighted by its days in every month (as \code{weights = "days"} does), so
that the month of a move is shared between the two addresses by their days,
not counted twice. With \code{missing = "zero"} (or \code{NULL}, the
default, which also warns once with the count of such windows) a month
without data counts 0.0, as in the means of \code{gridmean}.

Dates are \code{Date} values, date-times (the calendar day in their own time
zone) or text \code{YYYY-MM-DD}; other text is refused, not guessed. Errors
name the table (\code{segments} or \code{windows}), the column and its rows.
}
\value{
A data frame with one row per row of \code{windows}, in order: \code{row},
\code{idnumber}, \code{days_asked} (the window's days),
\code{days_in_period} (its days inside 2000-2002 at a located address),
\code{days_with_data} (of those, the days in months with data),
\code{months_without_data} (the pieces' months without data, a shared month
counted once per address), \code{days_outside_period} (the window's days
outside 2000-2002) and, inside it, \code{days_no_segment},
\code{days_missing_place}, \code{days_outside_domains} and
\code{days_no_data_cell} (the last two \code{NA} with \code{explain = FALSE}),
\code{verdict} (\code{located} where the means stand on some day, else why
not: \code{no_window}, \code{window_outside_period}, \code{no_segment},
\code{missing_place}, \code{outside_domains}, \code{no_data_cell},
\code{no_data}, \code{below_coverage}, \code{not_located}), and one column
per value column, the day-weighted mean (\code{NaN} where there is none).
The columns and their types are the same for empty tables.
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
