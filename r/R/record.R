# The record of a run: gridmean-explain's run record (--record FILE.json)
# with the call's own options, kept as the attribute "gridmean_record" of
# every result and written by gridmean_record_write().
#
# The program writes the record with an empty "options" object; the package
# fills it with the options of the call the user made (package,
# monthly_dir, series, explain, jobs, weights, na), each as a string, the
# same names and words as the Python package.

empty_options <- '"options": {}'

# A record: the program's JSON text and the call's options (a named list
# of strings).
run_record <- function(text, options) structure(list(text = text, options = options), class = "gridmean_record")

# The options of a call as the record keeps them.
call_options <- function(monthly_dir, ...) {
  words <- lapply(list(...), function(v) if (is.logical(v)) tolower(as.character(v)) else as.character(v))
  c(list(package = paste("gridmean (R)", as.character(utils::packageVersion("gridmean"))),
         monthly_dir = normalizePath(monthly_dir, mustWork = FALSE)), words)
}

# The record gridmean-explain wrote at path, NULL where it wrote none.
read_record <- function(path, options) {
  if (!file.exists(path) || file.size(path) == 0) return(NULL)
  text <- rawToChar(readBin(path, "raw", file.size(path)))
  Encoding(text) <- "UTF-8"
  run_record(text, options)
}

# x with the record as its attribute "gridmean_record" (none: x as it is).
with_record <- function(x, record) {
  if (!is.null(record)) attr(x, "gridmean_record") <- record
  x
}

# The same result with the record's options replaced by options.
relabel_record <- function(x, options) {
  record <- attr(x, "gridmean_record", exact = TRUE)
  if (is.null(record)) x else with_record(x, run_record(record$text, options))
}

# A JSON string of s, escaped as Python's json.dumps escapes it (quote,
# backslash, \b \f \n \r \t, other control characters as \u00XX), bytes
# that are not UTF-8 replaced by U+FFFD.
json_escapes <- c("8" = "\\b", "9" = "\\t", "10" = "\\n", "12" = "\\f", "13" = "\\r", "34" = "\\\"", "92" = "\\\\")
json_string <- function(s) {
  s <- iconv(enc2utf8(as.character(s)), "UTF-8", "UTF-8", sub = "\ufffd")
  parts <- vapply(utf8ToInt(s), function(c) {
    if (!is.na(json_escapes[as.character(c)])) json_escapes[[as.character(c)]]
    else if (c < 32L) sprintf("\\u%04x", c) else intToUtf8(c)
  }, "")
  paste0("\"", paste(parts, collapse = ""), "\"")
}

# The record as JSON text, the call's options in place.
record_json <- function(record) {
  if (!length(record$options)) return(record$text)
  body <- paste(sprintf("%s: %s", vapply(names(record$options), json_string, ""),
                        vapply(record$options, json_string, "")), collapse = ",\n    ")
  text <- sub(empty_options, paste0('"options": {\n    ', body, "\n  }"), record$text, fixed = TRUE)
  Encoding(text) <- "UTF-8"
  text
}

print.gridmean_record <- function(x, ...) {
  cat(record_json(x))
  invisible(x)
}

gridmean_record_write <- function(x, path) {
  record <- if (inherits(x, "gridmean_record")) x else attr(x, "gridmean_record", exact = TRUE)
  if (is.null(record))
    stop("gridmean: the result holds no run record (explain = FALSE runs no gridmean-explain)", call. = FALSE)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(charToRaw(enc2utf8(record_json(record))), con)
  invisible(path)
}
