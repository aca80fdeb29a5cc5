\name{gridmean_pregnancy}
\alias{gridmean_pregnancy}
\title{Pregnancy and trimester windows}
\description{
The whole pregnancy and its three trimesters as windows, four rows per
input row, ready for \code{\link{gridmean_run}} (with \code{weights = "days"}
for exposures weighted by the days of each month).
}
\usage{
gridmean_pregnancy(birth, conception = NULL, gestation_weeks = NULL,
                   trimester_weeks = c(13, 27), plausible_weeks = c(20, 45))
}
\arguments{
\item{birth}{the dates of birth; the birth day is the last day of the
pregnancy and of its last trimester.}
\item{conception}{the first day of week 1 of the pregnancy; or else}
\item{gestation_weeks}{the gestational age at birth in weeks: week 1 begins
that many weeks (7 days each) before birth.}
\item{trimester_weeks}{the last week of the first and of the second
trimester: by default trimesters of weeks 1-13, 14-27 and 28 to birth.}
\item{plausible_weeks}{the shortest and longest pregnancy taken, in weeks
from the first day of week 1 to birth: a pregnancy outside them (a
conception after birth, gestational ages given in days) is an error naming
its rows. Dates are \code{Date} values, date-times (the calendar day in
their own time zone) or text \code{YYYY-MM-DD}; other text is refused, not
guessed.}
}
\value{
A data frame with, per input row in order, the windows \code{"pregnancy"},
\code{"trimester1"}, \code{"trimester2"}, \code{"trimester3"}: \code{row} (the
input row), \code{window}, \code{start}, \code{end} and the window columns of
\code{\link{gridmean_windows}}. A trimester that the birth comes before (a
birth in week 20 has no third) has no dates, as has every window of a row
without a birth or start date; \code{gridmean_run} passes such rows through
with the verdict \code{missing_window}. \code{gridmean.pregnancy} of the
Python package gives the same windows.
}
\examples{
births <- data.frame(idnumber = c(101, 102), latitude = c(37.7749, 38.5816),
                     longitude = c(-122.4194, -121.4944),
                     birth = as.Date(c("2001-03-15", "2000-07-01")), weeks = c(39, 40))
windows <- gridmean_pregnancy(births$birth, gestation_weeks = births$weeks)
records <- cbind(births[windows$row, c("idnumber", "latitude", "longitude")], windows)
records[, c("idnumber", "window", "start", "end")]
\dontrun{
result <- gridmean_run(records, "monthly", weights = "days")
}
}
