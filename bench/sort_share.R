# How much of a call on unsorted input is the sort, by input shape: at
# n = 10^6 (or N), weighted, order(x, method = "radix"), the call on x, and
# the call on the same data already sorted (no sort, no scattered last pass)
# side by side in one R process, median over 15 rounds (5 beyond 10^6). The
# last is the floor that the sort adds to.
#   Rscript bench/sort_share.R [LIBRARY [N]]
# LIBRARY is where kestovane is installed (default: the usual library paths).
args <- commandArgs(trailingOnly = TRUE)
library(kestovane, lib.loc = if (length(args) > 0L && nzchar(args[[1L]])) args[[1L]] else NULL)
n <- if (length(args) > 1L) as.integer(args[[2L]]) else 1000000L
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
  normal = rnorm(n),
  uniform = runif(n),
  "wide range, both signs" = sample(c(-1, 1), n, replace = TRUE) * 10^runif(n, -300, 300),
  "two sorted halves interleaved" = as.vector(rbind(sort(rnorm(n %/% 2L)), sort(rnorm(n - n %/% 2L)))),
  "8 sorted batches concatenated" = unlist(lapply(split(rnorm(n), rep_len(1:8, n)), sort), use.names = FALSE)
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
  times <- matrix(NA_real_, if (n > 1000000L) 5L else 15L, 3L)
  for (round in seq_len(nrow(times))) {
    for (k in sample(3L)) times[round, k] <- seconds(candidates[[k]])
  }
  ms <- apply(times, 2L, median) * 1000
  cat(sprintf(paste("%-15s order() %.1f ms, call %.1f ms, call on the data sorted %.1f ms:",
                    "call / order() %.2f, sorted / order() %.2f, (call - sorted) / order() %.2f\n"),
              shape, ms[1L], ms[2L], ms[3L], median(times[, 2L] / times[, 1L]),
              median(times[, 3L] / times[, 1L]), median((times[, 2L] - times[, 3L]) / times[, 1L])))
}
