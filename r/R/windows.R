# The windows analysts ask for: pregnancies, day weighting, residential
# histories. The same helpers, under the same names and with the same
# results, are in the Python package (python/src/gridmean/_windows.py).
#
# Day weighting works from the series values, which gridmean writes with
# three significant digits: each is within 0.05 % to 0.5 % of the monthly
# value, so a day-weighted mean is within 0.5 % of the largest monthly
# value of its window of the mean of the exact values.

pregnancy_windows <- c("pregnancy", "trimester1", "trimester2", "trimester3")

gridmean_pregnancy <- function(birth, conception = NULL, gestation_weeks = NULL, trimester_weeks = c(13, 27)) {
  if (is.null(conception) == is.null(gestation_weeks))
    argument_error("gridmean: give either conception or gestation_weeks")
  end <- as.Date(birth)
  start <- if (!is.null(conception)) as.Date(conception) else end - round(as.numeric(gestation_weeks) * 7)
  if (length(start) != length(end))
    argument_error("gridmean: birth and conception (or gestation_weeks) must have the same length")
  w1 <- 7 * trimester_weeks[1]
  w2 <- 7 * trimester_weeks[2]
  starts <- cbind(start, start, start + w1, start + w2)
  ends <- cbind(end, pmin(start + w1 - 1, end), pmin(start + w2 - 1, end), end)
  n <- length(end)
  s <- as.Date(as.vector(t(starts)), origin = "1970-01-01")
  e <- as.Date(as.vector(t(ends)), origin = "1970-01-01")
  empty <- is.na(s) | is.na(e) | s > e
  s[empty] <- NA
  e[empty] <- NA
  frame <- data.frame(row = rep(seq_len(n), each = 4), window = rep(pregnancy_windows, n), start = s, end = e)
  cbind(frame, gridmean_windows(frame$start, frame$end))
}

# Days of the window start..end (both days counted) in the month year-month.
month_days <- function(start, end, year, month) {
  m0 <- as.Date(sprintf("%04d-%02d-01", year, month))
  next_month <- year * 12 + month  # the month after, as a serial
  m1 <- as.Date(sprintf("%04d-%02d-01", next_month %/% 12, next_month %% 12 + 1)) - 1
  pmax(as.integer(pmin(end, m1) - pmax(start, m0)) + 1L, 0L)
}

day_weighted <- function(records, monthly_dir, series = FALSE, explain = TRUE, jobs = 1, program = NULL,
                         na = "pass") {
  if (is.character(records) && length(records) == 1) records <- read_records_file(records)
  lacking <- setdiff(c("start", "end"), names(records))
  if (length(lacking))
    argument_error(sprintf('gridmean: weights = "days" needs the date columns start and end; records lack %s',
                           paste(lacking, collapse = ", ")))
  frame <- as.data.frame(records)
  frame <- frame[setdiff(names(frame), window_columns)]
  frame <- cbind(frame, gridmean_windows(frame$start, frame$end))
  result <- gridmean_run(frame, monthly_dir, series = TRUE, explain = explain, jobs = jobs, program = program,
                         na = na)
  result <- weigh(result, as.Date(frame$start), as.Date(frame$end), series)
  as_input_kind(result, records)
}

weigh <- function(result, start, end, keep_series) {
  s <- result$series
  s$days <- month_days(start[s$row], end[s$row], s$year, s$month)
  summary <- result$summary
  values <- levels(s$column)
  at <- match(s$row, summary$row)
  for (k in seq_along(values)) {
    pick <- as.integer(s$column) == k
    weighted <- tabulate_sum(at[pick], s$value[pick] * s$days[pick], nrow(summary))
    total <- tabulate_sum(at[pick], s$days[pick], nrow(summary))
    summary[[values[k]]] <- weighted / total
    if (k == 1) days_in_period <- as.integer(total)
  }
  if (length(values)) {
    first <- match(values[1], names(summary))
    summary <- cbind(summary[seq_len(first - 1)], days_in_period = days_in_period,
                     summary[first:ncol(summary)])
  }
  result$summary <- summary
  result$series <- if (keep_series) s else NULL
  result
}

# Sums of `x` by group 1..n.
tabulate_sum <- function(group, x, n) {
  out <- numeric(n)
  if (length(group)) {
    sums <- rowsum(as.double(x), group, reorder = TRUE)
    out[as.integer(rownames(sums))] <- sums[, 1]
  }
  out
}

gridmean_history <- function(segments, windows, monthly_dir, explain = TRUE, jobs = 1, program = NULL) {
  for (what in c("segments", "windows")) {
    lacking <- setdiff(c("idnumber", "start", "end"), names(get(what)))
    if (length(lacking))
      argument_error(sprintf("gridmean: %s lack the column(s) %s", what, paste(lacking, collapse = ", ")))
  }
  seg <- as.data.frame(segments)
  seg$.segment <- seq_len(nrow(seg))
  seg$.ss <- as.Date(seg$start)
  seg$.se <- as.Date(seg$end)
  win <- data.frame(idnumber = windows$idnumber, .window = seq_len(nrow(windows)), .ws = as.Date(windows$start),
                    .we = as.Date(windows$end))
  pieces <- merge(win, seg[setdiff(names(seg), c("start", "end"))], by = "idnumber", sort = FALSE)
  pieces$start <- pmax(pieces$.ws, pieces$.ss)
  pieces$end <- pmin(pieces$.we, pieces$.se)
  pieces <- pieces[!is.na(pieces$start) & !is.na(pieces$end) & pieces$start <= pieces$end, , drop = FALSE]
  pieces <- pieces[order(pieces$.window, pieces$.ss), , drop = FALSE]
  rownames(pieces) <- NULL
  n <- nrow(windows)
  out <- data.frame(row = seq_len(n), idnumber = windows$idnumber,
                    days_asked = as.integer(as.Date(windows$end) - as.Date(windows$start)) + 1L)
  located <- numeric(n)
  without <- rep(0L, n)
  values <- character()
  means <- list()
  if (nrow(pieces)) {
    result <- day_weighted(pieces[setdiff(names(pieces), c(".ws", ".we", ".ss", ".se"))], monthly_dir,
                           series = TRUE, explain = explain, jobs = jobs, program = program)
    s <- result$series
    window_of <- pieces$.window[s$row]
    values <- levels(s$column)
    first <- as.integer(s$column) == 1
    located <- tabulate_sum(window_of[first], s$days[first], n)
    summary <- result$summary
    without <- if (anyNA(summary$months_without_data)) rep(NA_integer_, n)
               else as.integer(tabulate_sum(pieces$.window[summary$row], summary$months_without_data, n))
    for (k in seq_along(values)) {
      pick <- as.integer(s$column) == k
      means[[values[k]]] <- tabulate_sum(window_of[pick], s$value[pick] * s$days[pick], n) /
        tabulate_sum(window_of[pick], s$days[pick], n)
    }
  }
  out$days_in_period <- as.integer(located)
  out$months_without_data <- without
  for (v in values) out[[v]] <- means[[v]]
  if (inherits(windows, "data.table") && requireNamespace("data.table", quietly = TRUE))
    out <- data.table::as.data.table(out)
  out
}
