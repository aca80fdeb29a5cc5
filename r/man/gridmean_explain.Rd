\name{gridmean_explain}
\alias{gridmean_explain}
\title{What gridmean does with every record}
\description{
Runs \code{gridmean-explain} on a table of records and returns its verdict
table, one row per record with \code{row} (the input row) in front:
\code{line}, \code{idnumber}, \code{outcome}, \code{domain}, \code{ix},
\code{iy}, \code{x_km}, \code{y_km}, \code{months}.
}
\usage{
gridmean_explain(records, monthly_dir, program = NULL, na = "pass")
}
\arguments{
\item{records, monthly_dir, program, na}{as for \code{\link{gridmean_run}}.}
}
\value{A data frame, with the run's record as its attribute
\code{gridmean_record} (see \code{\link{gridmean_record_write}}).}
\examples{
\dontrun{
verdicts <- gridmean_explain(records, "/data/monthly")
verdicts[verdicts$outcome != "located", ]
}
}
