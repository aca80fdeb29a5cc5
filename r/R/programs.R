# Where the programs and the monthly files are, checked before anything runs.

# Paths of the needed programs: `program` (a folder, or gridmean's own path),
# else option gridmean.program, else the GRIDMEAN environment variable, else
# the PATH.
find_programs <- function(program, needed) {
  if (is.null(program)) program <- getOption("gridmean.program")
  if (is.null(program) && nzchar(Sys.getenv("GRIDMEAN"))) program <- Sys.getenv("GRIDMEAN")
  found <- character()
  for (name in needed) {
    if (!is.null(program)) {
      program <- path.expand(program)
      folder <- if (dir.exists(program)) program else dirname(program)
      path <- if (name == "gridmean" && !dir.exists(program)) program else file.path(folder, name)
      ok <- file.exists(path) && !dir.exists(path) && file.access(path, 1) == 0
      where <- paste("in", folder)
    } else {
      path <- Sys.which(name)
      ok <- nzchar(path)
      where <- "on the PATH (set option gridmean.program or GRIDMEAN to the programs' folder)"
    }
    if (!ok) stop(sprintf("gridmean: the program %s is not found %s", name, where), call. = FALSE)
    found[[name]] <- normalizePath(path)
  }
  found
}

check_monthly <- function(monthly_dir) {
  if (!is.character(monthly_dir) || length(monthly_dir) != 1 || !dir.exists(monthly_dir))
    argument_error(sprintf("gridmean: the monthly folder %s does not exist", format(monthly_dir)))
  names <- gridmean_monthly_files()
  paths <- file.path(monthly_dir, names)
  bad <- names[dir.exists(paths) | file.access(paths, 4) != 0]
  if (length(bad)) {
    shown <- paste(utils::head(bad, 5), collapse = ", ")
    if (length(bad) > 5) shown <- sprintf("%s and %d more", shown, length(bad) - 5)
    argument_error(sprintf("gridmean: %d of the 108 monthly files are missing or unreadable in %s: %s",
                           length(bad), monthly_dir, shown))
  }
  normalizePath(monthly_dir)
}
