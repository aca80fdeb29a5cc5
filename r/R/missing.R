# Months without data in a mean: counted as 0 or left out, and a coverage
# threshold.
#
# gridmean counts a month in which no monthly file lists the record's cell
# as 0.0 in the mean (missing = "zero", the command line's arithmetic).
# missing = "omit" takes the mean over the months with data instead
# (weighted by their days where the days are weighed). min_coverage (0 to 1)
# is the share of the window's months (or days) inside 2000-2002 that must
# have data: below it the exposure is NA, whichever missing is chosen. A
# call that counts months without data as 0 in any mean it returns says so
# once, with a warning of class gridmean_missing_months giving the count and
# the option, unless the caller asked for "zero" (missing = NULL, the
# default, is "zero" with the warning). The Python package does the same (python/src/gridmean/_missing.py).
#
# In a series a month without data is exactly 0.0: every value stored is at
# least 1e-30.

check_missing <- function(missing, min_coverage) {
  if (!is.null(missing) && (!is.character(missing) || length(missing) != 1 || !missing %in% c("zero", "omit")))
    argument_error(paste0('gridmean: missing must be "zero" (months without data count as 0, as gridmean counts them) ',
                'or "omit" (means over the months with data)'))
  if (!is.numeric(min_coverage) || length(min_coverage) != 1 || is.na(min_coverage) || min_coverage < 0 ||
      min_coverage > 1)
    argument_error(paste("gridmean: min_coverage must be a number from 0 to 1 (the share of the window inside",
                         "2000-2002 that must have data)"))
}

# The means sums / weight, NA below the coverage threshold. total: the
# weight of the months in the period (months or days); with_data: the
# weight of those with data; sums: the weighted sums, a month without data
# adding 0.
weighed <- function(total, with_data, sums, missing, min_coverage) {
  means <- sums / (if (missing == "omit") with_data else total)
  means[!(with_data >= min_coverage * total) | total == 0] <- NaN
  means
}

# How many of the means returned count a month without data as 0.
counted_as_zero <- function(total, with_data, means, missing) {
  if (missing != "zero") return(0L)
  sum(with_data < total & !is.na(means))
}

# The choice a missing = NULL stands for.
missing_choice <- function(missing) if (is.null(missing)) "zero" else missing

warn_zero <- function(count, of, what, missing) {
  if (count > 0 && is.null(missing))
    warning(structure(class = c("gridmean_missing_months", "gridmean_warning", "warning", "condition"),
                      list(message = sprintf(paste0("gridmean: %d of %d %s count months without data as 0 ",
                                                    '(missing = "zero" says so and is quiet); missing = "omit" ',
                                                    "leaves those months out, min_coverage sets how much of a ",
                                                    "window must have data"),
                                             count, of, what), call = NULL)))
}

# Evaluates expr with its missing-months warnings muffled (a caller that
# warns once for the whole).
quietly <- function(expr) {
  withCallingHandlers(expr, gridmean_missing_months = function(w) invokeRestart("muffleWarning"))
}

# The summary of a run weighted by months under missing and min_coverage,
# and the count for warn_zero (attribute "zeros"). The months in the period
# and without data are the coverage columns' (gridmean-explain's); without
# them (explain off) they are counted in the series, where given; else the
# means are left as gridmean printed them, and the count is 0 (unknown).
month_means <- function(summary, series, values, missing, min_coverage) {
  n <- as.double(summary$months_in_period)
  w <- n - as.double(summary$months_without_data)
  if (anyNA(n) || anyNA(w)) {
    if (is.null(series) || !length(values)) return(structure(summary, zeros = 0L))
    first <- series[as.character(series$column) == values[1], , drop = FALSE]
    at <- match(first$row, summary$row)
    n <- tabulate_sum(at, rep(1, nrow(first)), nrow(summary))
    w <- n - tabulate_sum(at, as.double(first$value == 0), nrow(summary))
  }
  if (missing == "zero" && min_coverage == 0) {
    means <- if (length(values)) summary[[values[1]]] else numeric(nrow(summary))
    return(structure(summary, zeros = counted_as_zero(n, w, means, missing)))
  }
  below <- !(w >= min_coverage * n) | w == 0
  for (v in values) {
    m <- summary[[v]]
    if (missing == "omit") m <- m * n / w
    m[below] <- NaN
    summary[[v]] <- m
  }
  means <- if (length(values)) summary[[values[1]]] else numeric(nrow(summary))
  structure(summary, zeros = counted_as_zero(n, w, means, missing))
}
