# The temporary folders of the calls, and those that killed calls left.

# A call's temporary folder: gridmean-<random> in the temporary directory
# (the one R's own session folder is in, so that the calls of every
# session meet there), private to the user. Its first file, owner, names
# the calling process (owner_line); at the start of every call,
# remove_orphans removes the folders whose process is gone, which a call
# killed outright (SIGKILL, the OOM killer, a job cancelled hard) leaves
# behind. The Python package makes and reads the same folders and owner
# files, so either removes what the other left.
temporary_root <- function() dirname(tempdir())

temporary_folder <- function() {
  root <- temporary_root()
  remove_orphans(root)
  tmp <- tempfile("gridmean-", tmpdir = root)
  if (!suppressWarnings(dir.create(tmp, mode = "0700")))
    stop(sprintf("gridmean: cannot make a temporary folder in %s", root), call. = FALSE)
  owner <- owner_line()
  # Without an owner file (no /proc) the folder is never taken for an orphan.
  if (!is.null(owner)) try(writeLines(owner, file.path(tmp, owner_file)), silent = TRUE)
  tmp
}

# The name of a call's folder and of the file in it that names its owner.
folder_pattern <- "^gridmean-[A-Za-z0-9_]+$"
owner_file <- "owner"

# This process as the owner of a folder: "gridmean-owner PID START BOOT
# PIDNS", START its start time in clock ticks since boot (a pid used again
# by a later process has another), BOOT the kernel's boot id and PIDNS its
# pid namespace (a pid means something only on the same machine, boot and
# namespace). NULL where /proc does not tell all four.
owner_line <- function() {
  stat <- process_stat(Sys.getpid())
  boot <- tryCatch(suppressWarnings(readLines("/proc/sys/kernel/random/boot_id", n = 1, warn = FALSE)),
                   error = function(e) character())
  pidns <- suppressWarnings(Sys.readlink("/proc/self/ns/pid"))
  if (is.null(stat) || !grepl("^[0-9]+$", stat$start) || length(boot) != 1 || !grepl("^[^ ]+$", boot) ||
      is.na(pidns) || !grepl("^[^ ]+$", pidns))
    return(NULL)
  paste("gridmean-owner", Sys.getpid(), stat$start, boot, pidns)
}

# Whether the owner file's text (all of it) names a process of this
# machine, boot and pid namespace that is gone: no such pid, a pid now of
# another process (another start time), or one that has ended (a zombie).
# A text that is not a whole owner line, or a process this one cannot
# judge, is not gone.
owner_gone <- function(text, me) {
  line <- "^gridmean-owner ([1-9][0-9]*) ([0-9]+) ([^ \n]+) ([^ \n]+)\n$"
  if (length(text) != 1 || is.na(text) || !grepl(line, text)) return(FALSE)
  fields <- strsplit(sub("\n$", "", text), " ", fixed = TRUE)[[1]]
  mine <- strsplit(me, " ", fixed = TRUE)[[1]]
  if (!identical(fields[4:5], mine[4:5])) return(FALSE)
  stat <- process_stat(fields[2])
  if (is.null(stat)) return(!file.exists(file.path("/proc", fields[2])))
  if (is.na(stat$state) || is.na(stat$start)) return(FALSE)
  stat$state %in% c("Z", "X") || !identical(stat$start, fields[3])
}

# The effective user id of this process, NA where /proc does not tell.
effective_uid <- function() {
  status <- tryCatch(suppressWarnings(readLines("/proc/self/status", warn = FALSE)), error = function(e) character())
  uid <- strsplit(sub("^Uid:\\s*", "", grep("^Uid:", status, value = TRUE)), "\\s+")
  if (length(uid) != 1 || length(uid[[1]]) < 2) return(NA_integer_)
  suppressWarnings(as.integer(uid[[1]][2]))
}

# Whether `path` is a link, or cannot be told from one (NA: gone, or not
# readable).
is_link <- function(path) {
  target <- suppressWarnings(Sys.readlink(path))
  is.na(target) || nzchar(target)
}

# Whether `path` is a call's folder that its process left: a directory
# itself (not a link to one) of this user, with an owner file (a file
# itself, of this user) that names a process that is gone.
is_orphan <- function(path, me, uid) {
  if (is_link(path)) return(FALSE)
  info <- file.info(path, extra_cols = TRUE)
  if (!isTRUE(info$isdir) || !identical(as.integer(info$uid), uid)) return(FALSE)
  marker <- file.path(path, owner_file)
  if (is_link(marker)) return(FALSE)
  m <- file.info(marker, extra_cols = TRUE)
  # A size of 1 to 4096 bytes: a file (a named pipe or socket has none).
  if (!identical(m$isdir, FALSE) || is.na(m$size) || m$size < 1 || m$size > 4096 ||
      !identical(as.integer(m$uid), uid))
    return(FALSE)
  text <- tryCatch(rawToChar(readBin(marker, "raw", 4097)), error = function(e) NA_character_)
  owner_gone(text, me)
}

# Removes the folders in `root` that calls killed before their end left
# behind (is_orphan); what cannot be removed is left as it is.
remove_orphans <- function(root) {
  tryCatch({
    me <- owner_line()
    uid <- effective_uid()
    if (is.null(me) || is.na(uid)) return(invisible())
    for (name in list.files(root, pattern = folder_pattern, all.files = TRUE)) {
      path <- file.path(root, name)
      if (isTRUE(tryCatch(is_orphan(path, me, uid), error = function(e) FALSE))) remove_folder(path)
    }
  }, error = function(e) NULL)
  invisible()
}

# Removes a call's folder in the background: deleting the outputs just
# written (tens of MB at 10^6 records, GB at 10^7) takes the file system a
# while that no caller needs to wait for. Its owner file goes last, and
# comes back where the folder could not be removed whole, so that a
# removal cut short (or a file written into the folder meanwhile) leaves a
# folder that the next call still knows for an orphan. The Python package
# removes its folders with the same script. Where no shell starts, the
# folder is removed here the same way.
remove_script <- paste(
  "d=$1",
  'm=$(cat -- "$d/owner" 2> /dev/null)',
  'for f in "$d"/* "$d"/.[!.]* "$d"/..?*; do [ "$f" = "$d/owner" ] || rm -rf -- "$f"; done',
  'rm -f -- "$d/owner"',
  'rmdir -- "$d" 2> /dev/null || { [ -n "$m" ] && [ -d "$d" ] && printf "%s\\n" "$m" > "$d/owner"; }',
  sep = "\n")

remove_folder <- function(path) {
  if (system(paste("sh -c", shQuote(remove_script), "sh", shQuote(path)), wait = FALSE, ignore.stdout = TRUE,
             ignore.stderr = TRUE) != 0)
    remove_now(path)
}

remove_now <- function(path) {
  marker <- file.path(path, owner_file)
  owner <- tryCatch(readBin(marker, "raw", 4097), error = function(e) raw())
  entries <- setdiff(list.files(path, all.files = TRUE, no.. = TRUE), owner_file)
  unlink(file.path(path, entries), recursive = TRUE)
  unlink(marker)
  unlink(path, recursive = TRUE)
  if (length(owner) && dir.exists(path)) try(writeBin(owner, marker), silent = TRUE)
}
