# Calendar days from what users hand in as dates, with nothing guessed.
#
# Accepted: Date values; date-times (POSIXct, POSIXlt), taken as the
# calendar day in their own time zone (the "tzone" attribute, else the
# session's), as a clock there shows it; and text in the one unambiguous
# form YYYY-MM-DD. Other text (01/03/2001, 3.1.2001, 20010301) is refused,
# naming the rows, since day-first and month-first readings of it differ;
# so are numbers. A missing value (NA, empty text) gives NA.

as_days <- function(x, what) {
  if (inherits(x, "Date")) return(x)
  if (inherits(x, "POSIXlt")) x <- as.POSIXct(x)
  if (inherits(x, "POSIXct")) {
    tz <- attr(x, "tzone")
    return(as.Date(format(x, "%Y-%m-%d", tz = if (is.null(tz)) "" else tz[1])))
  }
  if (is.factor(x)) x <- as.character(x)
  if (is.logical(x) && all(is.na(x))) return(as.Date(rep(NA_character_, length(x))))
  if (!is.character(x))
    argument_error(sprintf("gridmean: %s: %s values, not dates; give Date values or text YYYY-MM-DD", what,
                           class(x)[1]))
  missing <- is.na(x) | !nzchar(trimws(x))
  text <- trimws(x)
  iso <- grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", text)
  out <- as.Date(ifelse(iso & !missing, text, NA_character_), format = "%Y-%m-%d")
  bad <- !missing & (!iso | is.na(out))
  if (any(bad))
    argument_error(sprintf(paste0("gridmean: %s: text that is not a date YYYY-MM-DD in rows %s (first \"%s\"); ",
                        "day-first or month-first text is not guessed: convert it with ",
                        "as.Date(x, format = \"%%d/%%m/%%Y\") (or the format it has) first"), what,
                   rows_text(which(bad)), x[which(bad)[1]]))
  out
}
