# Reading gridmean's outputs back: the summary table, series files, verdicts.

# The summary table's lines: the header and the whole rows after it. After a
# stop the diagnostic lines follow the rows; a row is 27 + 13 * (value
# columns) characters with a comma after the identifier's 16 characters.
summary_lines <- function(path) {
  lines <- readLines(path, warn = FALSE)
  at <- match(TRUE, startsWith(lines, "idnumber,"))
  if (is.na(at)) return(NULL)
  header <- lines[at]
  body <- sub("\r$", "", lines[-seq_len(at)])
  values <- length(strsplit(header, ",", fixed = TRUE)[[1]]) - 3
  is_row <- nchar(body) == 27 + 13 * values & substr(body, 17, 17) == "," &
    grepl("^ *-?[0-9]+$", substr(body, 1, 16))
  end <- match(FALSE, is_row)
  rows <- if (is.na(end)) body else body[seq_len(end - 1)]
  list(header = header, rows = rows)
}

empty_summary <- function() {
  data.frame(row = integer(), idnumber = numeric(), domain = factor(character(), levels = gridmean_domains),
             GridX = integer(), GridY = integer())
}

# The rows as a data.frame: idnumber (as written: the input row), GridX,
# GridY and the means. `whole` is FALSE after a stop, when only the lines
# that are rows may be read.
read_summary <- function(path, whole) {
  if (whole && have_data_table()) {
    dt <- data.table::fread(path, skip = "idnumber,", sep = ",", header = TRUE, strip.white = TRUE,
                            showProgress = FALSE, blank.lines.skip = TRUE)
    if (ncol(dt) == 0) return(NULL)
    frame <- data.table::setDF(dt)
    names(frame) <- trimws(names(frame))
    frame <- frame[, names(frame) != "", drop = FALSE]
    for (k in seq_along(frame)[-(1:3)]) frame[[k]] <- as.double(frame[[k]])
    return(frame)
  }
  parts <- summary_lines(path)
  if (is.null(parts)) return(NULL)
  names <- trimws(strsplit(parts$header, ",", fixed = TRUE)[[1]])
  names <- names[nzchar(names)]
  rows <- parts$rows
  frame <- data.frame(idnumber = as.integer(substr(rows, 1, 16)), GridX = as.integer(substr(rows, 18, 21)),
                      GridY = as.integer(substr(rows, 23, 26)))
  for (k in seq_len(length(names) - 3)) {
    from <- 28 + 13 * (k - 1)
    frame[[names[k + 3]]] <- as.numeric(trimws(substr(rows, from, from + 11)))
  }
  names(frame)[1:3] <- names[1:3]
  frame
}

# The diagnostic lines at the end of standard output, after the last row.
# They are a few short lines: only the file's last 64 KiB are read.
diagnostics <- function(path) {
  size <- file.size(path)
  if (is.na(size)) return(character())
  con <- file(path, "rb")
  on.exit(close(con))
  from <- max(size - 65536, 0)
  seek(con, from)
  lines <- strsplit(rawToChar(readBin(con, "raw", size - from)), "\n", fixed = TRUE)[[1]]
  if (from > 0) lines <- lines[-1]  # begun in the middle
  lines <- sub("\r$", "", lines)
  lines <- lines[nzchar(lines)]
  keep <- character()
  for (line in rev(lines)) {
    if (startsWith(line, " reading file:") || startsWith(line, " nfield3:") || startsWith(line, "idnumber,")) break
    if (nchar(line) > 16 && substr(line, 17, 17) == "," && grepl("^ *-?[0-9]+$", substr(line, 1, 16))) break
    keep <- c(trimws(line), keep)
  }
  keep
}

# One series file in long form: the summary row's position, the month serial
# (year * 12 + month - 1) and the value. t1 is the window's first month
# inside 2000-01 .. 2002-12.
read_series <- function(path, rows_written) {
  if (have_data_table()) {
    # Values exist only for months inside the 36 months of 2000-2002: the
    # columns after t36 of the header are always empty, and are not read.
    header <- trimws(strsplit(readLines(path, n = 1, warn = FALSE), ",", fixed = TRUE)[[1]])
    used <- which(!grepl("^t[0-9]+$", header) | header %in% paste0("t", seq_len(12 * length(gridmean_years))))
    wide <- data.table::setDF(data.table::fread(path, fill = TRUE, blank.lines.skip = TRUE, colClasses = "numeric",
                                                showProgress = FALSE, select = used))
  } else {
    wide <- utils::read.csv(path, strip.white = TRUE, check.names = FALSE, colClasses = "numeric")
  }
  names(wide) <- trimws(names(wide))
  if (nrow(wide) > rows_written) wide <- wide[seq_len(rows_written), , drop = FALSE]  # a copy: only when needed
  t <- grep("^t[0-9]+$", names(wide), value = TRUE)
  values <- as.matrix(wide[, t, drop = FALSE])
  at <- which(!is.na(values), arr.ind = TRUE)
  if (!length(at)) at <- matrix(integer(), ncol = 2)
  first <- pmax(wide$YY_in * 12 + wide$MM_in - 1, 2000 * 12)
  list(position = at[, 1], serial = first[at[, 1]] + at[, 2] - 1, value = values[at])
}

# gridmean-explain's columns and their types; the coverage columns are read
# where the table has them.
verdict_classes <- c(line = "integer", idnumber = "integer", outcome = "character", domain = "character",
                     ix = "integer", iy = "integer", x_km = "numeric", y_km = "numeric", months = "integer",
                     detail = "character", months_asked = "integer", months_in_period = "integer",
                     months_without_data = "integer")

read_verdicts <- function(path) {
  header <- strsplit(readLines(path, n = 1, warn = FALSE), ",", fixed = TRUE)[[1]]
  classes <- verdict_classes[intersect(names(verdict_classes), header)]
  if (have_data_table()) {
    v <- data.table::setDF(data.table::fread(path, colClasses = classes, na.strings = "", showProgress = FALSE))
  } else {
    v <- utils::read.csv(path, colClasses = classes, na.strings = "", stringsAsFactors = FALSE)
  }
  v
}
