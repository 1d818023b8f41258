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

# The soft limit on this process's address space (ulimit -v) in megabytes;
# Inf where there is none or the system does not say.
address_space_limit_mb <- function() {
  limits <- tryCatch(readLines("/proc/self/limits"), error = function(e) character())
  line <- grep("^Max address space", limits, value = TRUE)
  if (length(line) == 0L) return(Inf)
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1L]][1L]
  if (identical(soft, "unlimited")) Inf else as.numeric(soft) / 2^20
}

# Bytes that one test may give its largest call, inputs and working memory
# together: 2 GiB, or less where the address space is limited (half of what
# is left, for R's own allocations beside the call).
large_call_budget <- function() {
  left <- (address_space_limit_mb() - process_status_mb("VmSize")) * 2^20 / 2
  min(2^31, if (is.na(left)) Inf else left)
}

# In a process started by run_r(): limits its own address space to what it
# uses now (after a collection) and `spare_mb` more, so that the limit is
# measured where it applies, not in another process. Where a limit is already
# lower (an inner limit cannot raise it), or none can be set, prints the
# reason on a line "skip: ..." and quits; run_r() then skips the test.
limit_address_space <- function(spare_mb) {
  invisible(gc(full = TRUE))
  target_mb <- process_status_mb("VmSize") + spare_mb
  reason <- NULL
  if (is.na(target_mb)) {
    reason <- "the system does not report the address space of a process"
  } else if (address_space_limit_mb() < target_mb) {
    reason <- sprintf(paste(
      "this session's address space is already limited (ulimit -v) to %.0f Mb,",
      "below the %.0f Mb this test sets, and an inner limit cannot raise it"),
      address_space_limit_mb(), target_mb)
  } else if (Sys.which("prlimit") == "") {
    reason <- "no prlimit to limit the address space"
  } else {
    status <- system2("prlimit", c(paste0("--pid=", Sys.getpid()),
                                   sprintf("--as=%.0f", target_mb * 2^20)),
                      stdout = FALSE, stderr = FALSE)
    if (status != 0L || abs(address_space_limit_mb() - target_mb) > 1) {
      reason <- "prlimit could not limit the address space of the process"
    }
  }
  if (!is.null(reason)) {
    cat("skip:", reason, "\n")
    quit(save = "no")
  }
}

# Helpers that the code given to run_r() can use.
run_r_helpers <- c("held_mb", "process_status_mb", "address_space_limit_mb",
                   "large_call_budget", "limit_address_space", "trigger_delay",
                   "outlasting_call", "long_calls")

# Runs `code` (lines of R, or a function whose body is run) in a new R
# process with the kestovane under test and the helpers above, and returns
# what it prints. Skips where that cannot be done: off Linux and the like,
# under a memory checker, and where the code's limit_address_space() cannot
# set its limit (it says why).
run_r <- function(code) {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(under_memory_checker(), "under a memory checker")
  if (is.function(code)) code <- deparse(body(code))
  lib <- dirname(find.package("kestovane"))
  helpers <- unlist(lapply(run_r_helpers, function(name) {
    c(paste(name, "<-"), deparse(get(name)))
  }))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressPackageStartupMessages(library(kestovane))", helpers, code), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script)), stdout = TRUE,
                                  stderr = TRUE))
  reason <- grep("^skip: ", out, value = TRUE)
  if (length(reason) > 0L) skip(trimws(sub("^skip: ", "", reason[1L])))
  out
}
