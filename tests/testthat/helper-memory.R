# Memory as the tests see it: what R's garbage collector holds (preserved
# objects included), what the process holds (C++ working memory included),
# and R processes with a limited address space.

# Megabytes held by R objects after a full collection.
held_mb <- function() {
  invisible(gc(full = TRUE))
  sum(gc(full = TRUE)[, 2]) # Ncells and Vcells in use, in Mb
}

# A field of /proc/self/status in megabytes, NA where there is none.
process_status_mb <- function(field) {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  if (length(line) == 0L) return(NA_real_)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
}

# Resets the peak resident size (VmHWM) to the current one; FALSE where the
# system cannot.
reset_peak_resident <- function() {
  isTRUE(tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE))
}

# Whether the process runs under AddressSanitizer or valgrind, which keep
# freed memory for a while and reserve more address space than any limit.
under_memory_checker <- function() {
  grepl("asan|vgpreload", Sys.getenv("LD_PRELOAD"))
}

# Runs `code` (lines of R) in a new R process with the kestovane under test
# and returns what it prints; with `limit_mb`, under `ulimit -v` (address
# space in megabytes). Skips where that cannot be done: without bash, where
# ulimit -v is not enforced, and under a memory checker.
run_r <- function(code, limit_mb = NULL) {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("bash") == "", "no bash")
  skip_if(under_memory_checker(), "under a memory checker")
  lib <- dirname(find.package("kestovane"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressPackageStartupMessages(library(kestovane))", code), script)
  command <- paste("exec", shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
                   shQuote(script))
  if (!is.null(limit_mb)) {
    command <- paste("ulimit -v", format(round(limit_mb * 1024), scientific = FALSE),
                     "&&", command)
  }
  suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
}

# The address space of a new R process (megabytes) once `code` has run.
address_space_mb <- function(code) {
  out <- run_r(c(code, 'status <- readLines("/proc/self/status")',
                 'cat("address space", status[startsWith(status, "VmSize:")], "\\n")'))
  line <- grep("^address space", out, value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
}
