# A result without its run record, whose date, folder and command differ
# from run to run.
unrecorded <- function(x) {
  attr(x, "gridmean_record") <- NULL
  x
}
