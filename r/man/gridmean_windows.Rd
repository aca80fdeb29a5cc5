\name{gridmean_windows}
\alias{gridmean_windows}
\title{Window columns from two dates}
\description{
Turns the first and the last day of every record's window into the columns
\code{year.in}, \code{month.in}, \code{year.out}, \code{month.out}.
}
\usage{
gridmean_windows(start, end)
}
\arguments{
\item{start, end}{dates of the same length: \code{Date} values, date-times
(the calendar day in their own time zone) or text \code{YYYY-MM-DD}; other
text (\code{01/03/2001}) is an error naming the rows, not a guess.}
}
\value{A data frame with the four columns; \code{NA} where a date is.}
\examples{
gridmean_windows(as.Date("1999-11-15"), as.Date("2000-03-02"))
}
