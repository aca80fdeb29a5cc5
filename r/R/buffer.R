# Buffers around a record's point and the nearest cell with data.
#
# Built on what the programs give: gridmean-explain's verdicts place each
# record in the grids' plane (x_km, y_km; a record given by cell sits at its
# cell's centre), and a second run of gridmean is given the cells as records
# by cell (GridX, GridY, which.bb), one line per distinct cell and clipped
# window. Each record's exposure is then the weighted mean of its cells'
# window means; the arithmetic matches python/src/gridmean/_buffer.py step by
# step.
#
# Limits: buffer and nearest from 0 to 50 km (a 50 km circle holds about
# 7850 cells a record).

# The domains' cells in the plane: the west and south edges of cell (1, 1)
# in km and the number of cells east and north, in gridmean_domains' order.
domain_geometry <- data.frame(domain = c("SFBA", "SAC", "LA"), x0 = c(-189, -113, 167), y0 = c(25, 145, -371),
                              nx = c(100L, 80L, 136L), ny = c(108L, 64L, 88L))
buffer_limit_km <- 50

check_buffer <- function(buffer, buffer_weights, nearest, cells) {
  km <- function(v, name) {
    if (!is.null(v) && (!is.numeric(v) || length(v) != 1 || !is.finite(v) || v < 0 || v > buffer_limit_km))
      argument_error(sprintf("gridmean: %s must be NULL or a number of km from 0 to %g", name, buffer_limit_km))
  }
  km(buffer, "buffer")
  km(nearest, "nearest")
  if (!identical(buffer_weights, "equal") && !identical(buffer_weights, "area"))
    argument_error('gridmean: buffer_weights must be "equal" or "area"')
  if (!isTRUE(cells) && !isFALSE(cells)) argument_error("gridmean: cells must be TRUE or FALSE")
}

# The area of the part of the circle of radius r about the origin that lies
# in x <= a, y <= b, both of a and b >= 0 and at most r, within the first
# quadrant.
quadrant_area <- function(a, b, r) {
  a <- pmin(pmax(a, 0), r)
  b <- pmin(pmax(b, 0), r)
  u0 <- sqrt(pmax(r * r - b * b, 0))
  g <- function(t) 0.5 * (t * sqrt(pmax(r * r - t * t, 0)) + r * r * asin(pmin(t / r, 1)))
  m <- pmin(a, u0)
  b * m + ifelse(a > u0, g(a) - g(m), 0)
}

# The area of the square [x1, x2] x [y1, y2] (relative to the circle's
# centre) inside the circle of radius r.
square_in_circle <- function(x1, x2, y1, y2, r) {
  if (r <= 0) return(rep(0, length(x1)))
  f <- function(x, y) sign(x) * sign(y) * quadrant_area(abs(x), abs(y), r)
  f(x2, y2) - f(x1, y2) - f(x2, y1) + f(x1, y1)
}

# The cells whose centres lie within r km of the points (px, py) of the
# records `rec` (integers): record, domain, GridX, GridY, distance.
cells_within <- function(rec, px, py, r) {
  out <- list()
  reach <- ceiling(r) + 1
  for (d in seq_len(nrow(domain_geometry))) {
    g <- domain_geometry[d, ]
    near <- px >= g$x0 - r - 1 & px <= g$x0 + g$nx + r + 1 & py >= g$y0 - r - 1 & py <= g$y0 + g$ny + r + 1
    if (!any(near)) next
    k <- rec[near]
    x <- px[near]
    y <- py[near]
    ci <- floor(x - g$x0) + 1
    cj <- floor(y - g$y0) + 1
    for (di in -reach:reach) for (dj in -reach:reach) {
      # The point lies in cell (ci, cj): a cell di, dj away has its centre
      # at least |di| - 0.5 and |dj| - 0.5 km off in each direction.
      if (max(abs(di) - 0.5, 0)^2 + max(abs(dj) - 0.5, 0)^2 > r * r) next
      i <- ci + di
      j <- cj + dj
      dist <- sqrt((g$x0 + i - 0.5 - x)^2 + (g$y0 + j - 0.5 - y)^2)
      keep <- which(i >= 1 & i <= g$nx & j >= 1 & j <= g$ny & dist <= r)
      if (length(keep))
        out[[length(out) + 1]] <- list(k[keep], rep(d, length(keep)), i[keep], j[keep], dist[keep])
    }
  }
  column <- function(f) unlist(lapply(out, `[[`, f))
  data.frame(record = as.integer(c(integer(), column(1))), domain = as.integer(c(integer(), column(2))),
             GridX = as.integer(c(integer(), column(3))), GridY = as.integer(c(integer(), column(4))),
             distance = c(numeric(), column(5)))
}

# One number a record and cell (record, domain, GridX, GridY), exact in a
# double, for matching them fast.
cell_key <- function(cells) ((cells$record * 4 + cells$domain) * 256 + cells$GridX) * 256 + cells$GridY

# A window clipped to 2000-01 .. 2002-12 where it overlaps it (as gridmean
# clips it: only the years compared), so that equal windows share a line.
clip_window <- function(w) {
  inside <- w$year.out * 12 + w$month.out >= w$year.in * 12 + w$month.in
  early <- inside & w$year.in < 2000
  late <- inside & w$year.out > 2002
  w$year.in[early] <- 2000L
  w$month.in[early] <- 1L
  w$year.out[late] <- 2002L
  w$month.out[late] <- 12L
  w
}

# The sums of the columns of matrix x by group g (integers 1..n), 0 for an
# empty group.
group_sum <- function(x, g, n) {
  s <- matrix(0, n, ncol(x))
  if (nrow(x)) s[which(tabulate(g, n) > 0), ] <- rowsum(x, g, reorder = TRUE)
  s
}

buffer_run <- function(records, monthly_dir, series, explain, jobs, program, weights, na, missing, min_coverage,
                       buffer, buffer_weights, nearest, cells) {
  check_buffer(buffer, buffer_weights, nearest, cells)
  if (!isFALSE(series) || !identical(weights, "months"))
    argument_error('gridmean: buffer and nearest give means over months: series = FALSE, weights = "months"')
  if (!isTRUE(explain)) argument_error("gridmean: buffer and nearest need explain = TRUE (the records' places)")
  table <- if (is.data.frame(records)) as.data.frame(records) else read_records_file(records)
  verdicts <- gridmean_explain(table, monthly_dir, program = program, na = na)
  record <- attr(verdicts, "gridmean_record", exact = TRUE)
  if (any(verdicts$outcome %in% stop_outcomes))  # gridmean stops on these: the plain run says where
    return(gridmean_run(records, monthly_dir, jobs = jobs, program = program, na = na, missing = missing,
                        min_coverage = min_coverage))
  verdicts <- as.data.frame(verdicts)
  attr(verdicts, "gridmean_record") <- NULL
  n <- nrow(verdicts)
  window <- table[verdicts$row, c("year.in", "month.in", "year.out", "month.out")]
  for (w in names(window)) window[[w]] <- suppressWarnings(as.integer(window[[w]]))
  good_window <- stats::complete.cases(window) & window$year.in >= 1916 & window$year.in <= 2016 &
    window$year.out >= 1916 & window$year.out <= 2016 & window$month.in >= 1 & window$month.in <= 12 &
    window$month.out >= 1 & window$month.out <= 12
  # The point: the projected place, else the centre of the cell given.
  dom <- match(verdicts$domain, domain_geometry$domain)
  px <- suppressWarnings(as.double(verdicts$x_km))
  py <- suppressWarnings(as.double(verdicts$y_km))
  by_cell <- is.na(px) & !is.na(dom)
  px[by_cell] <- domain_geometry$x0[dom[by_cell]] + verdicts$ix[by_cell] - 0.5
  py[by_cell] <- domain_geometry$y0[dom[by_cell]] + verdicts$iy[by_cell] - 0.5
  placed <- is.finite(px) & is.finite(py) & good_window
  held <- placed & verdicts$outcome %in% c("located", "no_data_cell")
  r <- if (is.null(buffer)) 0 else buffer
  ids <- seq_len(n)
  found <- cells_within(ids[held], px[held], py[held], r)
  own <- data.frame(record = ids[held], domain = dom[held], GridX = as.integer(verdicts$ix[held]),
                    GridY = as.integer(verdicts$iy[held]))
  own$distance <- sqrt((domain_geometry$x0[own$domain] + own$GridX - 0.5 - px[held])^2 +
                         (domain_geometry$y0[own$domain] + own$GridY - 0.5 - py[held])^2)
  # The cell holding the point always counts, also where its centre is
  # farther than r (then, and only then, the listing above left it out).
  found <- rbind(found, own[!(own$distance <= r), , drop = FALSE])
  found <- found[order(cell_key(found)), , drop = FALSE]
  near <- if (is.null(nearest)) {
    found[0, ]
  } else {
    wanted <- placed & verdicts$outcome %in% c("located", "no_data_cell", "outside_domains")
    cand <- cells_within(ids[wanted], px[wanted], py[wanted], nearest)
    cand[order(cand$record, cand$distance, cand$domain, cand$GridX, cand$GridY), , drop = FALSE]
  }
  both <- rbind(found, near)
  # One line a distinct cell and window for gridmean.
  win <- clip_window(lapply(window, `[`, both$record))
  key <- cell_key(list(record = 0, domain = both$domain, GridX = both$GridX, GridY = both$GridY))
  key <- (((key * 128 + win$year.in - 1900) * 16 + win$month.in) * 128 + win$year.out - 1900) * 16 + win$month.out
  first <- !duplicated(key)
  inner <- data.frame(idnumber = seq_len(sum(first)), GridX = both$GridX[first], GridY = both$GridY[first],
                      which.bb = domain_geometry$domain[both$domain[first]], lapply(win, `[`, first),
                      check.names = FALSE)
  line <- match(key, key[first])
  ran <- if (nrow(inner)) gridmean_run(inner, monthly_dir, jobs = jobs, program = program, na = "refuse",
                                       missing = missing, min_coverage = min_coverage) else NULL
  # With no cell to run, the value columns come from the monthly files' header: the same columns on 0 rows.
  values <- if (is.null(ran)) value_names(monthly_dir) else
    setdiff(names(ran$summary), c("row", "idnumber", "domain", "GridX", "GridY", coverage_columns))
  means <- matrix(NA_real_, nrow(inner), length(values))
  gap <- rep(NA_integer_, nrow(inner))
  period <- rep(NA_integer_, nrow(inner))
  if (!is.null(ran) && nrow(ran$summary)) {
    means[ran$summary$row, ] <- as.matrix(ran$summary[values])
    gap[ran$summary$row] <- ran$summary$months_without_data
    period[ran$summary$row] <- ran$summary$months_in_period
  }
  has_data <- if (length(values)) !is.na(means[, 1]) else rep(FALSE, nrow(inner))
  m <- nrow(found)
  fl <- line[seq_len(m)]
  nl <- line[m + seq_len(nrow(near))]
  # Buffer weights: 1 a cell, or its area inside the circle (the holding
  # cell of a circle too small to reach its centre: its area all the same).
  weight <- if (identical(buffer_weights, "area") && r > 0) {
    cx <- domain_geometry$x0[found$domain] + found$GridX - 1 - px[found$record]
    cy <- domain_geometry$y0[found$domain] + found$GridY - 1 - py[found$record]
    square_in_circle(cx, cx + 1, cy, cy + 1, r)
  } else {
    rep(1, m)
  }
  used <- has_data[fl] & weight > 0
  cells_used <- tabulate(found$record[used], n)
  cells_without <- tabulate(found$record[!has_data[fl]], n)
  picked <- means[fl[used], , drop = FALSE]
  if (!all(weight == 1)) picked <- weight[used] * picked
  mean <- group_sum(picked, found$record[used], n) / group_sum(matrix(weight[used]), found$record[used], n)[, 1]
  gaps <- rep(NA_integer_, n)
  if (any(used)) {  # the largest a record
    g <- found$record[used]
    v <- gap[fl[used]]
    o <- order(g, -v)
    top <- o[!duplicated(g[o])]
    gaps[g[top]] <- v[top]
  }
  months <- rep(NA_integer_, n)
  months[found$record[used]] <- period[fl[used]]
  cell_domain <- rep(NA_integer_, n)
  cell_x <- rep(NA_integer_, n)
  cell_y <- rep(NA_integer_, n)
  cell_domain[own$record] <- own$domain
  cell_x[own$record] <- own$GridX
  cell_y[own$record] <- own$GridY
  distance_km <- rep(NA_real_, n)
  chosen <- integer()
  if (nrow(near)) {
    # The nearest cell with data, for records whose own cells have none.
    ok <- has_data[nl] & cells_used[near$record] == 0
    chosen <- which(ok)[!duplicated(near$record[ok])]  # the first with data a record
    rec <- near$record[chosen]
    mean[rec, ] <- means[nl[chosen], , drop = FALSE]
    gaps[rec] <- gap[nl[chosen]]
    months[rec] <- period[nl[chosen]]
    cells_used[rec] <- 1L
    cells_without[rec] <- chosen - match(rec, near$record)  # the nearer cells, all without data
    cell_domain[rec] <- near$domain[chosen]
    cell_x[rec] <- near$GridX[chosen]
    cell_y[rec] <- near$GridY[chosen]
    distance_km[rec] <- round(near$distance[chosen], 3)
    verdicts$outcome[rec] <- "located_nearest"
    verdicts$domain[rec] <- domain_geometry$domain[near$domain[chosen]]
    verdicts$ix[rec] <- near$GridX[chosen]
    verdicts$iy[rec] <- near$GridY[chosen]
  }
  verdicts$nearest_km <- distance_km
  rows <- which(cells_used > 0)
  asked <- window$year.out * 12L + window$month.out - (window$year.in * 12L + window$month.in) + 1L
  summary <- data.frame(row = verdicts$row[rows], idnumber = verdicts$idnumber[rows],
                        domain = factor(domain_geometry$domain[cell_domain[rows]], levels = gridmean_domains),
                        GridX = cell_x[rows], GridY = cell_y[rows])
  for (k in seq_along(values)) summary[[values[k]]] <- mean[rows, k]
  summary$months_asked <- as.integer(pmax(asked[rows], 0L))
  summary$months_in_period <- months[rows]
  summary$months_without_data <- gaps[rows]
  summary$cells_used <- cells_used[rows]
  summary$cells_without_data <- cells_without[rows]
  rownames(summary) <- NULL
  result <- structure(list(summary = summary, series = NULL, verdicts = verdicts,
                           status = if (is.null(ran)) 0L else ran$status,
                           stderr = if (is.null(ran)) character() else ran$stderr), class = "gridmean_result")
  if (cells) {
    pick <- c(seq_len(m), m + chosen)
    all <- rbind(found, near)[pick, , drop = FALSE]
    result$cells <- data.frame(row = verdicts$row[all$record], idnumber = verdicts$idnumber[all$record],
                               domain = factor(domain_geometry$domain[all$domain], levels = gridmean_domains),
                               GridX = all$GridX, GridY = all$GridY, distance_km = all$distance,
                               weight = c(weight, rep(1, length(chosen))), with_data = has_data[line[pick]])
    result$cells <- result$cells[order(result$cells$row, result$cells$distance_km), , drop = FALSE]
    rownames(result$cells) <- NULL
  }
  options <- call_options(monthly_dir, series = FALSE, explain = explain, jobs = jobs, weights = "months", na = na,
                          missing = missing_choice(missing), min_coverage = min_coverage,
                          buffer = if (is.null(buffer)) "none" else buffer, buffer_weights = buffer_weights,
                          nearest = if (is.null(nearest)) "none" else nearest)
  with_record(as_input_kind(result, records), if (is.null(record)) NULL else run_record(record$text, options))
}
