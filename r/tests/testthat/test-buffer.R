# Buffers and the nearest cell, checked by hand against small monthly files:
# a 5 x 5 block in SFBA's south-west corner, cell (2, 2) in no month, cell
# (3, 1) missing from 2000-01; cell (x, y) in month t (1 for 2000-01) holds
# 10 + x + 2 y + t / 10. Records are given by cell (the point is the cell's
# centre), so each buffer's cells and means are known without the programs.

block_value <- function(x, y, t) 10 + x + 2 * y + t / 10

block_data <- function() {
  folder <- tempfile("gridmean-block-")
  dir.create(folder)
  names <- gridmean_monthly_files()
  for (k in seq_along(names)) {
    month <- (k - 1) %/% 3 + 1
    lines <- "GridX,GridY,pm25"
    if (grepl("SFBA", names[k])) {
      g <- expand.grid(y = 1:5, x = 1:5)
      g <- g[!(g$x == 2 & g$y == 2) & !(g$x == 3 & g$y == 1 & month == 1), ]
      lines <- c(lines, sprintf("%d,%d,%.4f", g$x, g$y, block_value(g$x, g$y, month)))
    } else {
      lines <- c(lines, sprintf("1,1,%d", month))
    }
    writeLines(lines, file.path(folder, names[k]))
  }
  folder
}

# The buffer mean about cell (cx, cy)'s centre with equal weights over
# months first..last, and the cells used and without data.
block_expected <- function(cx, cy, r, first, last, missing) {
  g <- expand.grid(y = 1:108, x = 1:100)
  d <- sqrt((g$x - cx)^2 + (g$y - cy)^2)
  g <- g[d <= r | (g$x == cx & g$y == cy), ]
  data <- g$x <= 5 & g$y <= 5 & !(g$x == 2 & g$y == 2)
  means <- mapply(function(x, y) {
    t <- first:last
    if (x == 3 && y == 1) t <- setdiff(t, 1)
    sum(block_value(x, y, t)) / (if (missing == "omit") length(t) else last - first + 1)
  }, g$x[data], g$y[data])
  list(mean = if (any(data)) mean(means) else NA, used = sum(data), without = sum(!data))
}

test_that("buffer means match the monthly files by hand at the corner, the edge and next to cells without data", {
  bin <- programs()
  folder <- block_data()
  on.exit(unlink(folder, recursive = TRUE))
  windows <- list(list(w = c(1999, 6, 2000, 3), first = 1, last = 3),
                  list(w = c(2000, 1, 2002, 12), first = 1, last = 36),
                  list(w = c(2002, 10, 2003, 4), first = 34, last = 36))
  cells <- list(c(1, 1), c(1, 3), c(3, 1), c(2, 3), c(2, 2), c(5, 5))
  grid <- expand.grid(w = seq_along(windows), cell = seq_along(cells))
  records <- data.frame(idnumber = seq_len(nrow(grid)), GridX = sapply(cells[grid$cell], `[`, 1),
                        GridY = sapply(cells[grid$cell], `[`, 2), which.bb = "SFBA")
  records <- cbind(records, setNames(as.data.frame(do.call(rbind, lapply(windows[grid$w], `[[`, "w"))),
                                     c("year.in", "month.in", "year.out", "month.out")))
  for (r in c(0, 1, 1.5, 3)) for (missing in c("zero", "omit")) {
    got <- gridmean_run(records, folder, program = bin, buffer = r, missing = missing)$summary
    # No record at all: the same columns and types as a run with records.
    empty <- gridmean_run(records[0, ], folder, program = bin, buffer = r, missing = missing)$summary
    expect_identical(lapply(empty, class), lapply(got, class))
    for (k in seq_len(nrow(records))) {
      w <- windows[[grid$w[k]]]
      e <- block_expected(records$GridX[k], records$GridY[k], r, w$first, w$last, missing)
      s <- got[got$row == k, ]
      if (is.na(e$mean)) {
        expect_equal(nrow(s), 0)
        next
      }
      expect_equal(s$pm25, e$mean, tolerance = 5e-3, label = sprintf("record %d, r = %g, %s", k, r, missing))
      expect_equal(c(s$cells_used, s$cells_without_data), c(e$used, e$without))
    }
  }
  plain <- gridmean_run(records, folder, program = bin, missing = "zero")$summary
  zero <- gridmean_run(records, folder, program = bin, missing = "zero", buffer = 0)$summary
  expect_identical(zero$pm25, plain$pm25)
  # The cell without data takes the nearest with data, 1 km away.
  near <- gridmean_run(records[records$GridX == 2 & records$GridY == 2, ], folder, program = bin, nearest = 1.2,
                       missing = "zero", cells = TRUE)
  expect_true(all(near$verdicts$outcome == "located_nearest"))
  expect_equal(near$verdicts$nearest_km, rep(1, 3))
  expect_equal(near$summary$cells_without_data, rep(1L, 3))
  expect_true(all(near$cells$with_data[near$cells$distance_km > 0]))
})

test_that("buffer arguments out of range are refused before anything runs", {
  records <- data.frame(idnumber = 1, GridX = 1, GridY = 1, which.bb = "SFBA", year.in = 2000, month.in = 1,
                        year.out = 2000, month.out = 2)
  bad <- list(list(buffer = -1), list(buffer = 51), list(nearest = NaN), list(buffer = "1"),
              list(buffer = 1, buffer_weights = "circle"), list(buffer = 1, series = TRUE),
              list(buffer = 1, weights = "days"), list(nearest = 1, explain = FALSE))
  for (args in bad)
    expect_error(do.call(gridmean_run, c(list(records, tempdir(), program = tempdir()), args)),
                 class = "gridmean_argument_error")
})
