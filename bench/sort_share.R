# How much of a call on unsorted input is the sort, by input shape: at
# n = 10^6, weighted, order(x, method = "radix"), the call on x, and the call
# on the same data already sorted (no sort, no scattered last pass) side by
# side in one R process, median over 15 rounds.
#   Rscript bench/sort_share.R [LIBRARY]
# LIBRARY is where kestovane is installed (default: the usual library paths).
args <- commandArgs(trailingOnly = TRUE)
library(kestovane, lib.loc = if (length(args) > 0L) args[[1L]] else NULL)
n <- 1000000L
set.seed(3)
shapes <- list(
  "many ties" = sample(100L, n, replace = TRUE) + 0.5,
  "integer-valued" = as.double(sample(1000L, n, replace = TRUE)),
  "nearly sorted" = local({
    x <- sort(rnorm(n))
    moved <- sample(n, n %/% 100L)
    x[moved] <- rnorm(length(moved))
    x
  }),
  normal = rnorm(n)
)
w <- runif(n, 0.5, 2)
seconds <- function(f) {
  gc(FALSE)
  f()
  start <- Sys.time()
  f()
  as.numeric(Sys.time() - start, units = "secs")
}
for (shape in names(shapes)) {
  x <- shapes[[shape]]
  o <- order(x)
  x_sorted <- x[o]
  w_sorted <- w[o]
  candidates <- list(
    order = function() order(x, method = "radix"),
    call = function() ng_pseudo_response_rcpp(x, w),
    sorted = function() ng_pseudo_response_rcpp(x_sorted, w_sorted)
  )
  times <- matrix(NA_real_, 15L, 3L)
  for (round in seq_len(nrow(times))) {
    for (k in sample(3L)) times[round, k] <- seconds(candidates[[k]])
  }
  ms <- apply(times, 2L, median) * 1000
  cat(sprintf(paste("%-15s order() %.1f ms, call %.1f ms, call on the data sorted %.1f ms:",
                    "call / order() %.2f, sorted / order() %.2f, (call - sorted) / order() %.2f\n"),
              shape, ms[1L], ms[2L], ms[3L], median(times[, 2L] / times[, 1L]),
              median(times[, 3L] / times[, 1L]), median((times[, 2L] - times[, 3L]) / times[, 1L])))
}
