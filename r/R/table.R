# The record table handed to the programs: checks and the writer.
#
# The checks are about types only (a column missing, a value that is not a
# number, a missing value); everything gridmean itself judges (dates,
# domains, places) is left to it. The table is written with the row number
# as the identifier, so that every output row names the input row it came
# from; the user's identifiers are put back when the outputs are read.

window_columns <- c("year.in", "month.in", "year.out", "month.out")
place_columns <- c("latitude", "longitude")
cell_columns <- c("GridX", "GridY", "which.bb")

have_data_table <- function() {
  !isTRUE(getOption("gridmean.base")) && requireNamespace("data.table", quietly = TRUE)
}

rows_text <- function(rows) {
  shown <- paste(utils::head(rows, 10), collapse = ", ")
  if (length(rows) > 10) shown <- sprintf("%s and %d more", shown, length(rows) - 10)
  shown
}

bad_rows <- function(column, what, mask) {
  sprintf("column '%s': %s in rows %s", column, what, rows_text(which(mask)))
}

# Marks the missing values of a column in the environment's mask `gap`
# ("place" or "window"), where given, instead of their being a problem;
# they are read as 0. TRUE when they were taken so.
take_gaps <- function(missing, gap, problems) {
  if (is.null(gap)) return(FALSE)
  problems[[gap]] <- problems[[gap]] | missing
  TRUE
}

# A column as numbers; problems are added to the environment's list.
as_numbers <- function(x, column, problems, gap = NULL) {
  if (is.factor(x)) x <- as.character(x)
  if (is.logical(x) && !all(is.na(x))) {
    problems$list <- c(problems$list, sprintf("column '%s': holds TRUE/FALSE values, not numbers", column))
    return(NULL)
  }
  if (is.character(x) || is.logical(x)) {
    x <- as.character(x)
    missing <- is.na(x) | !nzchar(trimws(x))
    v <- suppressWarnings(as.numeric(x))
    bad <- is.na(v) & !missing
  } else if (is.numeric(x)) {
    if (!anyNA(x)) return(x)
    v <- x
    missing <- is.na(v)
    bad <- rep(FALSE, length(v))
  } else {
    problems$list <- c(problems$list, sprintf("column '%s': a %s column, not numbers", column, class(x)[1]))
    return(NULL)
  }
  taken <- any(missing) && take_gaps(missing, gap, problems)
  if (any(missing) && !taken) problems$list <- c(problems$list, bad_rows(column, "missing values (NA)", missing))
  if (any(bad)) problems$list <- c(problems$list, bad_rows(column, "values that are not numbers", bad))
  if ((any(missing) && !taken) || any(bad)) return(NULL)
  if (taken) v[missing] <- 0
  v
}

as_whole <- function(x, column, problems, gap = NULL) {
  v <- as_numbers(x, column, problems, gap)
  if (is.null(v)) return(NULL)
  if (is.integer(v)) return(v)
  whole <- is.finite(v) & v == floor(v)
  if (!all(whole)) {
    problems$list <- c(problems$list, bad_rows(column, "values that are not whole numbers", !whole))
    return(NULL)
  }
  inside <- v >= -2147483648 & v <= 2147483647
  if (!all(inside)) {
    problems$list <- c(problems$list, bad_rows(column, "values outside -2147483648..2147483647", !inside))
    return(NULL)
  }
  v
}

as_real <- function(x, column, problems, gap = NULL) {
  v <- as_numbers(x, column, problems, gap)
  if (is.null(v)) return(NULL)
  v <- as.double(v)
  # A finite sum has finite terms; only another one needs the closer look.
  if (!is.finite(sum(v)) && !all(is.finite(v))) {
    problems$list <- c(problems$list, bad_rows(column, "values that are not finite numbers", !is.finite(v)))
    return(NULL)
  }
  v
}

as_word <- function(x, column, problems, gap = NULL) {
  x <- as.character(x)
  missing <- is.na(x) | !nzchar(trimws(x))
  if (any(missing) && take_gaps(missing, gap, problems)) {
    x[missing] <- "-"
  } else if (any(missing)) {
    problems$list <- c(problems$list, bad_rows(column, "missing values (NA or empty)", missing))
    return(NULL)
  }
  unfit <- grepl("[,\r\n]", x)
  if (any(unfit)) {
    problems$list <- c(problems$list, bad_rows(column, "values holding a comma or a line end", unfit))
    return(NULL)
  }
  x
}

read_records_file <- function(path) {
  if (have_data_table()) {
    data.table::setDF(data.table::fread(path, strip.white = TRUE, na.strings = c("", "NA"), showProgress = FALSE,
                                        integer64 = "double"))
  } else {
    utils::read.csv(path, strip.white = TRUE, check.names = FALSE, na.strings = c("", "NA"),
                    stringsAsFactors = FALSE)
  }
}

# The verdicts of rows that are not given to the programs (na = "pass").
missing_place <- "missing_place"
missing_window <- "missing_window"

# The checked record columns: a list with n, by_place, ids (the user's
# identifiers by input row), rows (the input rows written, in order, each
# with its row number as identifier), passed (rows and outcomes of the rows
# left out for a missing place or window, na = "pass") and table (a list of
# the columns as written). A missing identifier is always refused.
# The user's identifiers as given: any values (numbers, text, factors),
# none missing. The programs never see them (the table is written with row
# numbers), so they come back unchanged; whole numbers in R's integer range
# are taken as integers.
as_identifiers <- function(x, problems) {
  missing <- is.na(x)
  if (is.character(x)) missing <- missing | !nzchar(trimws(x))
  if (any(missing)) {
    problems$list <- c(problems$list, bad_rows("idnumber", "missing identifiers (NA or empty)", missing))
    return(NULL)
  }
  if (is.numeric(x) && !is.integer(x) && all(is.finite(x) & x == floor(x) & abs(x) <= 2147483647))
    x <- as.integer(x)
  x
}

# `table_name` names the user's table in the messages, `needs` (where given) the
# columns the caller needs in place of gridmean's.
check_records <- function(records, na = "pass", table_name = "records", needs = NULL) {
  if (is.character(records) && length(records) == 1) {
    if (!file.exists(records)) argument_error(sprintf("gridmean: the record table %s does not exist", records))
    records <- read_records_file(records)
  }
  if (!is.data.frame(records)) argument_error("gridmean: records must be a data frame or the path of a CSV file")
  names <- names(records)
  by_place <- all(place_columns %in% names)
  # The cell columns count when all are there, or when some are and no place is.
  by_cell <- !by_place && (all(cell_columns %in% names) ||
                           (any(cell_columns %in% names) && !any(place_columns %in% names)))
  place <- if (by_cell) cell_columns else place_columns
  needed <- c("idnumber", place, window_columns)
  lacking <- setdiff(needed, names)
  if (length(lacking))
    argument_error(sprintf("gridmean: %s lack the column(s) %s; %s (names as written here; check the spelling)",
                 table_name, paste(lacking, collapse = ", "),
                 if (is.null(needs)) paste("gridmean needs idnumber, either latitude and longitude or GridX, GridY",
                                           "and which.bb, and year.in, month.in, year.out, month.out") else needs))
  n <- nrow(records)
  problems <- new.env()
  problems$list <- character()
  problems$place <- rep(FALSE, n)
  problems$window <- rep(FALSE, n)
  passing <- identical(na, "pass")
  ids <- as_identifiers(records[["idnumber"]], problems)
  table <- list()
  for (name in c(place, window_columns)) {
    x <- records[[name]]
    gap <- if (!passing) NULL else if (name %in% window_columns) "window" else "place"
    table[[name]] <- if (name %in% place_columns) as_real(x, name, problems, gap)
                     else if (name == "which.bb") as_word(x, name, problems, gap)
                     else as_whole(x, name, problems, gap)
  }
  if (length(problems$list))
    argument_error(paste(c(sprintf("gridmean: %s cannot be given to gridmean:", table_name), problems$list,
                 sprintf("(mend those values in %s, or leave the rows out, and call again)", table_name)),
               collapse = "\n  "))
  left_out <- problems$place | problems$window
  rows <- which(!left_out)
  if (any(left_out)) table <- lapply(table, function(v) v[rows])
  passed <- which(left_out)
  outcomes <- ifelse(problems$place[passed], missing_place, missing_window)
  list(n = n, by_place = by_place, ids = ids, rows = rows, passed = list(rows = passed, outcomes = outcomes),
       table = c(list(idnumber = rows), table))
}

# Exact powers of ten, 10^0 .. 10^22.
powers_of_ten <- cumprod(c(1, rep(10, 22)))

# TRUE when every value is the double nearest to a decimal of at most 15
# significant digits: y / 10^k (or y * 10^-k) with |y| < 10^15, where one
# correctly rounded division (product) of exact operands equals the value.
# fwrite and write.table print such a value as that decimal (they print 15
# significant digits), which reads back as the value itself.
short_decimals <- function(x) {
  # Mostly (latitudes, longitudes) all values have one sign and one decimal
  # exponent: then k is one number, and |y| is largest at the largest |x|.
  if (!length(x)) return(TRUE)
  r <- range(x)
  ar <- if (r[1] > 0) r else if (r[2] < 0) -rev(r) else c(0, 0)
  if (ar[1] > 0) {
    k <- 14 - floor(log10(ar))
    if (k[1] == k[2] && k[1] >= 0 && k[1] <= 22) {
      p <- powers_of_ten[k[1] + 1]
      return(round(ar[2] * p) < 1e15 && all(round(x * p) / p == x))
    }
  }
  a <- abs(x)
  a[a == 0] <- 1  # zero is 0 / 10^14, exact
  k <- 14 - floor(log10(a))
  if (min(k) < 0 || max(k) > 22) {
    # Large values: multiplied back instead of divided.
    if (!all(k >= -22 & k <= 22)) return(FALSE)
    p <- powers_of_ten[abs(k) + 1]
    y <- round(ifelse(k >= 0, x * p, x / p))
    return(all(abs(y) < 1e15 & ifelse(k >= 0, y / p, y * p) == x))
  }
  p <- powers_of_ten[k + 1]
  y <- round(x * p)
  max(abs(y)) < 1e15 && all(y / p == x)
}

# Doubles in 17 significant digits, which name every double exactly
# (printed by the C library, correctly rounded).
exact_text <- function(x) sprintf("%.17g", x)

# The columns as written: places that 15 significant digits name exactly (as
# read from a CSV file, mostly) as numbers, others in 17 digits as text;
# whole numbers as integers, except that -2147483648 has no R integer, so
# such a column is written as text.
table_columns <- function(recs) {
  table <- recs$table
  for (name in intersect(place_columns, names(table)))
    if (!short_decimals(table[[name]])) table[[name]] <- exact_text(table[[name]])
  for (name in setdiff(names(table), c(place_columns, "which.bb"))) {
    v <- table[[name]]
    if (!is.integer(v)) table[[name]] <- if (any(v == -2147483648)) sprintf("%.0f", v) else as.integer(v)
  }
  table
}

# Writes the columns to the file path.
write_columns <- function(table, path) {
  if (have_data_table()) {
    data.table::fwrite(data.table::setDT(table), path, quote = FALSE, eol = "\n", showProgress = FALSE)
  } else {
    table <- as.data.frame(table, check.names = FALSE, stringsAsFactors = FALSE)
    out <- file(path, "w", raw = TRUE)
    on.exit(close(out))
    utils::write.table(table, out, sep = ",", quote = FALSE, row.names = FALSE, eol = "\n")
  }
  invisible(path)
}

write_table <- function(recs, path) write_columns(table_columns(recs), path)
