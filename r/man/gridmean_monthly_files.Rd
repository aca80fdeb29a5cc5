\name{gridmean_monthly_files}
\alias{gridmean_monthly_files}
\title{The names of the 108 monthly files}
\description{
The names \code{PM_Jorv_<domain>1KM.<yyyymm>.csv} of the monthly files for
2000-01 .. 2002-12 and the domains SFBA, SAC and LA, in the order
\code{gridmean} reads them.
}
\usage{
gridmean_monthly_files()
}
\value{A character vector of 108 names.}
\examples{
head(gridmean_monthly_files())
}
