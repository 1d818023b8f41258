# Peak resident memory of one kestovane call beyond its inputs, in bytes per
# element, measured from the process itself: gc() does not see what C++
# allocates. Run in a fresh R process per routine, so that nothing measured
# before is still resident:
#   Rscript bench/memory.R LIBRARY ROUTINE N [sorted]
# ROUTINE is solve_tridiag or ng_pseudo_response_rcpp (with sorted x if the
# fourth argument says so). Prints one number.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% 3:4)
sorted <- length(args) == 4L && args[[4L]] == "sorted"
library(kestovane, lib.loc = args[[1L]])
routine <- args[[2L]]
n <- as.integer(args[[3L]])

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

set.seed(1)
if (routine == "solve_tridiag") {
  # diagonally dominant, so that no pivot is small
  a <- runif(n - 1L); b <- 4 + runif(n); c <- runif(n - 1L); d <- rnorm(n)
  call <- quote(solve_tridiag(a, b, c, d))
  warm <- quote(solve_tridiag(a[1:9], b[1:10], c[1:9], d[1:10]))
} else if (routine == "ng_pseudo_response_rcpp") {
  x <- rnorm(n); w <- runif(n, 0.5, 2)
  if (sorted) x <- sort(x)
  call <- quote(ng_pseudo_response_rcpp(x, w))
  warm <- quote(ng_pseudo_response_rcpp(x[1:100], w[1:100]))
} else {
  stop("unknown routine: ", routine)
}
# A small call first, so that loading the library's code is not counted.
invisible(eval(warm))
rm(warm)
invisible(gc()); invisible(gc())

# Writing 5 to clear_refs resets the peak (VmHWM) to the current resident
# size, which is then the baseline: the inputs and R itself.
writeLines("5", "/proc/self/clear_refs")
base <- status_kib("VmHWM")
if (base > status_kib("VmRSS") + 1024) stop("the peak resident size could not be reset")
result <- eval(call)
peak <- status_kib("VmHWM")
stopifnot(length(result) == n)
cat(sprintf("%.6f\n", (peak - base) * 1024 / n))
