# Many series across cores: 10,000 series of 1,000 observations each, fitted
# with lapply on one core and with parallel::mclapply on every core the
# machine reports, side by side in rounds (each round runs both, in a new
# random order, each after a garbage collection). Run by bench/bench.R, or
# alone as
#   Rscript bench/throughput.R LIBRARY [OUTPUT.rds]
# with kestovane installed in LIBRARY. OUTPUT gets the matrix of seconds (one
# row per round, columns one_core and all_cores, the number of cores in
# attribute "cores"); without it the figure is printed.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% 1:2)
suppressPackageStartupMessages(library(kestovane, lib.loc = normalizePath(args[[1L]])))

cores <- parallel::detectCores()
set.seed(10000)
series <- replicate(10000L, list(x = rnorm(1000L), w = runif(1000L, 0.5, 2)), simplify = FALSE)
fit <- function(s) ng_pseudo_response_rcpp(s$x, s$w)
runs <- list(one_core = function() lapply(series, fit),
             all_cores = function() parallel::mclapply(series, fit, mc.cores = cores))
stopifnot(identical(runs$all_cores(), runs$one_core()))

# The results (80 MB) are kept until the clock stops: collecting them, and
# for mclapply bringing them back from the workers, is part of the work.
# (Sys.time() has microseconds, plenty for runs of tens of milliseconds, and
# needs no package beyond kestovane.)
seconds <- function(run) {
  invisible(gc(verbose = FALSE))
  t0 <- as.numeric(Sys.time())
  result <- run()
  t1 <- as.numeric(Sys.time())
  rm(result)
  t1 - t0
}
rounds <- 9L
times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
for (r in seq_len(rounds)) {
  for (j in sample(length(runs))) times[r, j] <- seconds(runs[[j]])
}
attr(times, "cores") <- cores

if (length(args) == 2L) {
  saveRDS(times, args[[2L]])
} else {
  speedup <- times[, "one_core"] / times[, "all_cores"]
  q <- stats::quantile(speedup, c(0.25, 0.5, 0.75), names = FALSE)
  cat(sprintf("%d cores: throughput on all cores / on one core %.3g (middle half %.3g to %.3g); one core %.3g s, all cores %.3g s per 10,000 series\n",
              cores, q[2L], q[1L], q[3L], stats::median(times[, "one_core"]),
              stats::median(times[, "all_cores"])))
}
