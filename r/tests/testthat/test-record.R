# The run record in the attribute gridmean_record and gridmean_record_write().

# The same escapes as the Python package's (its test holds the same text).
odd <- paste0("q\"b\\\n\t", intToUtf8(c(1, 127)), " \u00e9")
odd_json <- paste0("\"q\\\"b\\\\\\n\\t\\u0001", intToUtf8(127), " \u00e9\"")

test_that("a result holds the record of its run", {
  folder <- sample_data()
  result <- gridmean_run(file.path(folder, "records.csv"), folder, program = programs(), missing = "zero")
  record <- attr(result, "gridmean_record")
  expect_s3_class(record, "gridmean_record")
  expect_equal(record$options, list(package = paste("gridmean (R)", as.character(utils::packageVersion("gridmean"))),
                                    monthly_dir = normalizePath(folder), series = "false", explain = "true",
                                    jobs = "1", weights = "months", na = "pass", missing = "zero",
                                    min_coverage = "0"))
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  gridmean_record_write(result, path)
  text <- readLines(path, encoding = "UTF-8")
  expect_true(any(grepl('"weights": "months"', text, fixed = TRUE)))
  expect_equal(sum(grepl('"sha256": "[0-9a-f]{64}"', text)), 108 + 1)
  # The monthly files are those of the record; the table given here is the
  # user's, not the CSV the package wrote.
  check <- suppressWarnings(system(sprintf("cd %s && %s --check %s < %s", shQuote(folder),
                                            shQuote(file.path(programs(), "gridmean-explain")), shQuote(path),
                                            shQuote(file.path(folder, "records.csv"))), intern = TRUE))
  expect_equal(attr(check, "status"), 1L)
  expect_length(check, 2)
  expect_match(check[1], "^changed: the record table on standard input")
})

test_that("the record keeps the options of the call", {
  folder <- sample_data()
  days <- gridmean_run(data.frame(idnumber = 1, latitude = 37.7, longitude = -122.4, start = "2000-01-15",
                                  end = "2000-03-01"), folder, program = programs(), weights = "days", missing = "omit")
  expect_equal(attr(days, "gridmean_record")$options[c("weights", "missing")], list(weights = "days", missing = "omit"))
  verdicts <- gridmean_explain(file.path(folder, "records.csv"), folder, program = programs(), na = "refuse")
  expect_equal(attr(verdicts, "gridmean_record")$options$na, "refuse")
  plain <- gridmean_run(file.path(folder, "records.csv"), folder, program = programs(), explain = FALSE,
                        missing = "zero")
  expect_null(attr(plain, "gridmean_record"))
  expect_error(gridmean_record_write(plain, tempfile()), "no run record")
})

test_that("odd option text is escaped as the Python package escapes it", {
  expect_equal(gridmean:::json_string(odd), odd_json)
  record <- gridmean:::run_record('{\n  "options": {},\n  "x": 1\n}\n', list("a\n" = odd))
  expect_match(gridmean:::record_json(record), paste0('"a\\n": ', odd_json), fixed = TRUE)
})
