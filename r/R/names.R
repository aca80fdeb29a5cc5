# The names the programs read by: the domains and the monthly file names.
#
# The pattern PM_Jorv_<domain>1KM.<yyyymm>.csv is written here once for the
# package; the tests check it against the files gridmean-sample writes and
# the order in which gridmean reads them.

gridmean_domains <- c("SFBA", "SAC", "LA")
gridmean_years <- 2000:2002

monthly_file_name <- function(domain, year, month) sprintf("PM_Jorv_%s1KM.%04d%02d.csv", domain, year, month)

# The 108 monthly file names, in the order gridmean reads them (by month,
# then SFBA, SAC, LA).
gridmean_monthly_files <- function() {
  g <- expand.grid(domain = gridmean_domains, month = 1:12, year = gridmean_years, stringsAsFactors = FALSE)
  monthly_file_name(g$domain, g$year, g$month)
}
