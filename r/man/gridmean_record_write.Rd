\name{gridmean_record_write}
\alias{gridmean_record_write}
\alias{print.gridmean_record}
\title{Write the record of a run}
\description{
Every result of \code{\link{gridmean_run}} (with \code{explain = TRUE}) and
of \code{\link{gridmean_explain}} has the attribute \code{gridmean_record}:
the record that \code{gridmean-explain --record} wrote for the run (the
programs' version, the date, the command, each monthly file's name, size and
SHA-256, the record table's SHA-256 and row count, the count of every
verdict) with the call's options (\code{package}, \code{monthly_dir},
\code{series}, \code{explain}, \code{jobs}, \code{weights}, \code{na}, each
as a string). \code{gridmean_record_write} writes it as JSON, the same text
the Python package's \code{write_record} writes; printing the attribute
shows that text.
}
\usage{
gridmean_record_write(x, path)
}
\arguments{
\item{x}{a result, or its \code{gridmean_record} attribute.}
\item{path}{the file to write.}
}
\details{
\code{gridmean-explain --check FILE.json}, run in the monthly folder, says
whether the monthly files are still those of the record, naming each one
that changed. The record table it names is the CSV table the package wrote
from the records, so the table is reported as changed unless that table is
given.
}
\value{\code{path}, invisibly. An error when \code{x} holds no record
(\code{explain = FALSE} runs no \code{gridmean-explain}).}
\examples{
\dontrun{
result <- gridmean_run(records, "/data/monthly")
gridmean_record_write(result, "run-record.json")
}
}
