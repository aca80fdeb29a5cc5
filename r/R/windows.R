# The windows analysts ask for: pregnancies, day weighting, residential
# histories. The same helpers, under the same names and with the same
# results, are in the Python package (python/src/gridmean/_windows.py).
#
# Day weighting works from the series values, which gridmean writes with
# three significant digits: each is within 0.05 % to 0.5 % of the monthly
# value, so a day-weighted mean is within 0.5 % of the largest monthly
# value of its window of the mean of the exact values.

pregnancy_windows <- c("pregnancy", "trimester1", "trimester2", "trimester3")
first_day <- as.Date(sprintf("%d-01-01", gridmean_years[1]))
last_day <- as.Date(sprintf("%d-12-31", gridmean_years[length(gridmean_years)]))

gridmean_pregnancy <- function(birth, conception = NULL, gestation_weeks = NULL, trimester_weeks = c(13, 27),
                               plausible_weeks = c(20, 45)) {
  if (is.null(conception) == is.null(gestation_weeks))
    argument_error("gridmean: give either conception or gestation_weeks")
  end <- as_days(birth, "birth")
  start <- if (!is.null(conception)) as_days(conception, "conception")
           else end - round(as.numeric(gestation_weeks) * 7)
  if (length(start) != length(end))
    argument_error("gridmean: birth and conception (or gestation_weeks) must have the same length")
  length_days <- as.numeric(end - start)
  implausible <- !is.na(length_days) & (length_days < 7 * plausible_weeks[1] | length_days > 7 * plausible_weeks[2])
  if (any(implausible)) {
    given <- if (!is.null(conception)) "conception" else "gestation_weeks"
    at <- which(implausible)
    argument_error(sprintf(paste0("gridmean: pregnancies outside %g to %g weeks from %s to birth in rows %s ",
                        "(the first lasts %g weeks): check %s (a conception after birth, weeks given in days?), ",
                        "or widen plausible_weeks"), plausible_weeks[1], plausible_weeks[2], given, rows_text(at),
                 length_days[at[1]] / 7, given))
  }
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

# Days of the window start..end (both days counted) in the month
# year-month. The months' first days are made once per distinct month.
month_days <- function(start, end, year, month) {
  serial <- year * 12L + month - 1L
  months <- unique(serial)
  firsts <- as.Date(sprintf("%04d-%02d-01", months %/% 12L, months %% 12L + 1L))
  nexts <- as.Date(sprintf("%04d-%02d-01", (months + 1L) %/% 12L, (months + 1L) %% 12L + 1L))
  at <- match(serial, months)
  m0 <- as.double(firsts)[at]
  m1 <- as.double(nexts)[at] - 1
  pmax(as.integer(pmin(as.double(end), m1) - pmax(as.double(start), m0)) + 1L, 0L)
}

day_weighted <- function(records, monthly_dir, series = FALSE, explain = TRUE, jobs = 1, program = NULL,
                         na = "pass", missing = NULL, min_coverage = 0) {
  check_missing(missing, min_coverage)
  given <- missing
  missing <- missing_choice(missing)
  if (is.character(records) && length(records) == 1) records <- read_records_file(records)
  lacking <- setdiff(c("start", "end"), names(records))
  if (length(lacking))
    argument_error(sprintf('gridmean: weights = "days" needs the date columns start and end; records lack %s',
                           paste(lacking, collapse = ", ")))
  frame <- as.data.frame(records)
  start <- as_days(frame$start, "records column 'start'")
  end <- as_days(frame$end, "records column 'end'")
  frame <- frame[setdiff(names(frame), window_columns)]
  frame <- cbind(frame, gridmean_windows(start, end))
  result <- quietly(gridmean_run(frame, monthly_dir, series = TRUE, explain = explain, jobs = jobs,
                                 program = program, na = na))
  result <- weigh(result, start, end, series, missing, min_coverage)
  warn_zero(result$zeros, nrow(result$summary), "means", given)
  result$zeros <- NULL
  as_input_kind(result, records)
}

weigh <- function(result, start, end, keep_series, missing, min_coverage) {
  s <- result$series
  s$days <- month_days(start[s$row], end[s$row], s$year, s$month)
  summary <- result$summary
  values <- levels(s$column)
  at <- match(s$row, summary$row)
  first <- as.integer(s$column) == 1
  total <- tabulate_sum(at[first], s$days[first], nrow(summary))
  with_data <- tabulate_sum(at[first], s$days[first] * (s$value[first] != 0), nrow(summary))
  means <- numeric(nrow(summary))
  for (k in seq_along(values)) {
    pick <- as.integer(s$column) == k
    means <- weighed(total, with_data, tabulate_sum(at[pick], s$value[pick] * s$days[pick], nrow(summary)),
                     missing, min_coverage)
    summary[[values[k]]] <- means
  }
  if (length(values)) {
    first_value <- match(values[1], names(summary))
    summary <- cbind(summary[seq_len(first_value - 1)], days_in_period = as.integer(total),
                     days_with_data = as.integer(with_data), summary[first_value:ncol(summary)])
  }
  result$summary <- summary
  result$series <- if (keep_series) s else NULL
  result$zeros <- counted_as_zero(total, with_data, means, missing)
  result
}

# Sums of `x` by group 1..n. rowsum gives the groups present in increasing
# order, which tabulate finds without reading rowsum's row names back.
tabulate_sum <- function(group, x, n) {
  out <- numeric(n)
  if (length(group)) out[which(tabulate(group, nbins = n) > 0)] <- rowsum(as.double(x), group, reorder = TRUE)[, 1]
  out
}

# What a window's exposure stands on, or why it has none (the verdict of
# gridmean_history).
history_verdicts <- c("located", "no_window", "window_outside_period", "no_segment", "missing_place",
                      "outside_domains", "no_data_cell", "no_data", "below_coverage", "not_located")
# Segment outcomes by the day column that counts them.
outcome_days <- list(days_missing_place = "missing_place", days_outside_domains = c("outside_domains", "outside_cells"),
                     days_no_data_cell = "no_data_cell")
history_needs <- paste("gridmean_history needs idnumber, start and end in both tables and a place in segments",
                       "(latitude and longitude, or GridX, GridY and which.bb)")

# The segments' and windows' days, checked; errors name the table, column,
# rows and the fix.
history_checks <- function(segments, windows) {
  for (what in c("segments", "windows")) {
    frame <- get(what)
    if (!is.data.frame(frame)) argument_error(sprintf("gridmean: %s must be a data frame", what))
    lacking <- setdiff(c("idnumber", "start", "end"), names(frame))
    if (length(lacking))
      argument_error(sprintf("gridmean: %s lack the column(s) %s; %s", what, paste(lacking, collapse = ", "),
                             history_needs))
  }
  ss <- as_days(segments$start, "segments column 'start'")
  se <- as_days(segments$end, "segments column 'end'")
  for (column in c("start", "end")) {
    d <- if (column == "start") ss else se
    if (anyNA(d))
      argument_error(sprintf(paste0("gridmean: segments column '%s': missing dates in rows %s: give every segment its ",
                          "first and last day, or leave the segment out"), column, rows_text(which(is.na(d)))))
  }
  if (any(se < ss))
    argument_error(sprintf("gridmean: segments: end before start in rows %s: swap or correct those dates",
                 rows_text(which(se < ss))))
  ws <- as_days(windows$start, "windows column 'start'")
  we <- as_days(windows$end, "windows column 'end'")
  if (any(we < ws, na.rm = TRUE))
    argument_error(sprintf("gridmean: windows: end before start in rows %s: swap or correct those dates",
                 rows_text(which(we < ws))))
  ids <- segments$idnumber
  order <- order(match(ids, unique(ids)), as.double(ss))
  k <- seq_len(max(length(order) - 1, 0))
  same <- ids[order][k + 1] == ids[order][k]
  overlap <- which(same & ss[order][k + 1] <= se[order][k])
  if (length(overlap)) {
    pairs <- sprintf("%d and %d", order[utils::head(overlap, 5)], order[utils::head(overlap, 5) + 1])
    more <- if (length(overlap) > 5) sprintf(" and %d more pairs", length(overlap) - 5) else ""
    argument_error(sprintf(paste0("gridmean: segments of one person overlap: rows %s%s (idnumber %s): a day at two ",
                        "addresses would count twice; end each segment the day before the next one starts"),
                 paste(pairs, collapse = "; "), more, format(ids[order[overlap[1]]])))
  }
  list(ss = ss, se = se, ws = ws, we = we)
}

# A warning naming the segments whose latitude lies beyond 90 degrees: no
# place on Earth, most often swapped with the longitude.
swapped_places <- function(seg) {
  if (is.null(seg$latitude)) return(invisible())
  lat <- suppressWarnings(as.numeric(as.character(seg$latitude)))
  beyond <- which(!is.na(lat) & abs(lat) > 90)
  if (length(beyond))
    warning(structure(class = c("gridmean_places_warning", "gridmean_warning", "warning", "condition"),
                      list(message = sprintf(paste("gridmean: segments rows %s: latitude beyond 90 degrees:",
                                                   "latitude and longitude swapped? Their days count as outside",
                                                   "the domains"), rows_text(beyond)), call = NULL)))
  invisible()
}

# The value columns of the monthly files, from the header of the first.
value_names <- function(monthly) {
  header <- readLines(file.path(monthly, gridmean_monthly_files()[1]), n = 1, warn = FALSE)
  names <- trimws(strsplit(sub("\r$", "", header), ",", fixed = TRUE)[[1]])[-(1:2)]
  names[nzchar(names)]
}

gridmean_history <- function(segments, windows, monthly_dir, explain = TRUE, jobs = 1, program = NULL,
                             missing = NULL, min_coverage = 0) {
  check_missing(missing, min_coverage)
  given <- missing
  missing <- missing_choice(missing)
  d <- history_checks(segments, windows)
  monthly <- check_monthly(monthly_dir)
  seg <- as.data.frame(segments)
  seg <- seg[setdiff(names(seg), c("start", "end"))]
  probe <- seg
  for (column in window_columns) probe[[column]] <- rep(2000L, nrow(seg))
  check_records(probe, "pass", table_name = "segments", needs = history_needs)
  swapped_places(seg)
  n <- nrow(windows)
  # Every window with every segment of its person (segments in order of
  # start within a person), kept where they share days inside the period:
  # nothing outside it has data.
  by_id <- order(match(seg$idnumber, unique(seg$idnumber)), as.double(d$ss))
  person <- match(windows$idnumber, seg$idnumber[by_id])
  count <- tabulate(match(seg$idnumber, seg$idnumber[by_id]), nbins = nrow(seg))[person]
  count[is.na(person)] <- 0L
  window <- rep(seq_len(n), count)
  segment <- by_id[rep(person[count > 0], count[count > 0]) + sequence(count[count > 0]) - 1L]
  start <- pmax(d$ws[window], d$ss[segment], first_day)
  end <- pmin(d$we[window], d$se[segment], last_day)
  keep <- which(!is.na(start) & !is.na(end) & start <= end)
  piece_segment <- segment[keep]
  pieces <- seg[piece_segment, , drop = FALSE]
  pieces$.window <- window[keep]
  pieces$start <- start[keep]
  pieces$end <- end[keep]
  rownames(pieces) <- NULL
  asked <- as.double(d$we - d$ws) + 1
  inside <- pmax(as.double(pmin(d$we, last_day) - pmax(d$ws, first_day)) + 1, 0)
  inside[is.na(asked)] <- 0
  values <- value_names(monthly)
  located <- with_data <- without <- numeric(n)
  sums <- stats::setNames(lapply(values, function(v) numeric(n)), values)
  piece_days <- as.double(pieces$end - pieces$start) + 1
  window_of_piece <- pieces$.window
  covered <- tabulate_sum(window_of_piece, piece_days, n)
  counts <- list()
  if (nrow(pieces)) {
    # One record per segment, over the days of all its pieces: each (cell,
    # month) is read once, however many windows share it.
    used <- sort(unique(piece_segment))
    record_of <- match(piece_segment, used)
    ps <- as.double(pieces$start)
    pe <- as.double(pieces$end)
    span_start <- span_end <- numeric(length(used))
    o <- order(ps, decreasing = TRUE)
    span_start[record_of[o]] <- ps[o]  # the last assignment, the smallest, wins
    o <- order(pe)
    span_end[record_of[o]] <- pe[o]
    place <- intersect(names(seg), c(place_columns, cell_columns))
    records <- cbind(data.frame(idnumber = seq_along(used)), seg[used, place, drop = FALSE],
                     gridmean_windows(as.Date(span_start, origin = "1970-01-01"),
                                      as.Date(span_end, origin = "1970-01-01")))
    rownames(records) <- NULL
    result <- quietly(gridmean_run(records, monthly, series = TRUE, explain = explain, jobs = jobs,
                                   program = program, missing = "zero"))
    s <- result$series
    if (nlevels(s$column)) values <- levels(s$column)
    # The value of record r in month m of the period, per column (NA: not located).
    months <- 12L * length(gridmean_years)
    grid <- array(NA_real_, dim = c(length(values), length(used), months))
    grid[cbind(as.integer(s$column), s$row, (s$year - gridmean_years[1]) * 12L + s$month)] <- s$value
    # Every piece cut into its months (0 is the period's first).
    lt0 <- as.POSIXlt(pieces$start)
    lt1 <- as.POSIXlt(pieces$end)
    m0 <- (lt0$year + 1900L - gridmean_years[1]) * 12L + lt0$mon
    m1 <- (lt1$year + 1900L - gridmean_years[1]) * 12L + lt1$mon
    count <- m1 - m0 + 1L
    piece <- rep(seq_len(nrow(pieces)), count)
    month <- m0[piece] + sequence(count) - 1L
    days <- as.double(month_days(ps[piece], pe[piece], gridmean_years[1] + month %/% 12L, month %% 12L + 1L))
    window_of <- window_of_piece[piece]
    rec <- record_of[piece]
    first <- grid[cbind(1L, rec, month + 1L)]
    here <- !is.na(first)
    located <- tabulate_sum(window_of[here], days[here], n)
    filled <- here & first != 0
    with_data <- tabulate_sum(window_of[filled], days[filled], n)
    without <- tabulate_sum(window_of, as.double(here & first == 0), n)
    for (k in seq_along(values))
      sums[[values[k]]] <- tabulate_sum(window_of[here], (grid[cbind(k, rec, month + 1L)] * days)[here], n)
    if (!is.null(result$verdicts)) {
      v <- result$verdicts
      by_record <- character(length(used))
      by_record[v$row] <- as.character(v$outcome)
      outcome <- by_record[record_of]
      for (column in names(outcome_days)) {
        pick <- outcome %in% outcome_days[[column]]
        counts[[column]] <- tabulate_sum(window_of_piece[pick], piece_days[pick], n)
      }
    }
  }
  if (is.null(counts$days_missing_place)) {
    place <- intersect(c(place_columns, cell_columns), names(pieces))
    no_place <- if (length(place)) Reduce(`|`, lapply(pieces[place], is.na)) else logical(nrow(pieces))
    counts$days_missing_place <- tabulate_sum(window_of_piece[no_place], piece_days[no_place], n)
  }
  out <- data.frame(row = seq_len(n), idnumber = windows$idnumber, days_asked = as.integer(asked),
                    days_in_period = as.integer(located), days_with_data = as.integer(with_data),
                    months_without_data = as.integer(without),
                    days_outside_period = as.integer(asked - inside), days_no_segment = as.integer(inside - covered))
  for (column in names(outcome_days))
    out[[column]] <- if (is.null(counts[[column]])) rep(NA_integer_, n) else as.integer(counts[[column]])
  means <- rep(NaN, n)
  for (v in values) {
    # Days at no located address count as days without data against the threshold.
    means <- weighed(located, with_data, sums[[v]], missing, 0)
    means[!(with_data >= min_coverage * inside) | inside == 0] <- NaN
    out[[v]] <- means
  }
  verdict <- window_verdicts(out, means, inside, asked, located, with_data, explain)
  out <- cbind(out[seq_len(match("days_no_data_cell", names(out)))], verdict = verdict,
               out[setdiff(names(out), names(out)[seq_len(match("days_no_data_cell", names(out)))])])
  warn_zero(counted_as_zero(located, with_data, means, missing), n, "windows", given)
  if (inherits(windows, "data.table") && requireNamespace("data.table", quietly = TRUE))
    out <- data.table::as.data.table(out)
  out
}

# Per window: located, or the first reason that holds why it has no means.
window_verdicts <- function(out, means, inside, asked, located, with_data, explain) {
  n <- nrow(out)
  lost <- lapply(names(outcome_days), function(column) {
    x <- as.double(out[[column]])
    x[is.na(x)] <- 0
    x
  })
  cause <- c("missing_place", "outside_domains", "no_data_cell")[max.col(cbind(lost[[1]], lost[[2]], lost[[3]],
                                                                               deparse.level = 0),
                                                                         ties.method = "first")]
  cause[lost[[1]] + lost[[2]] + lost[[3]] == 0] <- "not_located"
  if (!explain) cause <- ifelse(lost[[1]] > 0, "missing_place", "not_located")
  v <- rep("located", n)
  left <- is.na(means)
  rules <- list(list(is.na(asked), "no_window"), list(inside == 0, "window_outside_period"),
                list(out$days_no_segment == inside, "no_segment"), list(located == 0, NA),
                list(with_data == 0, "no_data"), list(rep(TRUE, n), "below_coverage"))
  for (rule in rules) {
    pick <- left & rule[[1]]
    v[pick] <- if (is.na(rule[[2]])) cause[pick] else rule[[2]]
    left <- left & !rule[[1]]
  }
  factor(v, levels = history_verdicts)
}
