# The first call of one candidate in a fresh R process, as a script that
# works on one large data set sees it: the process has loaded kestovane and
# made its data, and has called both candidates once on 100 observations
# (so that their code is loaded), but nothing of the size measured has been
# allocated and freed yet. Prints the seconds of that one call.
#   Rscript bench/first_call.R LIBRARY CANDIDATE N
# CANDIDATE is kestovane (ng_pseudo_response_rcpp(x, w)) or order
# (order(x, method = "radix")); x is normal and w runif(N, 0.5, 2), the same
# for both candidates. bench/bench.R runs the two candidates in alternate
# processes and takes the ratio of each pair.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3L)
suppressPackageStartupMessages(library(kestovane, lib.loc = normalizePath(args[[1L]])))
candidate <- args[[2L]]
n <- as.integer(args[[3L]])
call <- switch(candidate,
  kestovane = quote(ng_pseudo_response_rcpp(x, w)),
  order = quote(order(x, method = "radix")),
  stop("unknown candidate: ", candidate))

set.seed(n %% 1000003L)
x <- rnorm(n)
w <- runif(n, 0.5, 2)
invisible(ng_pseudo_response_rcpp(x[1:100], w[1:100]))
invisible(order(x[1:100], method = "radix"))
invisible(gc(verbose = FALSE))
# Sys.time() has microseconds here; the calls timed take milliseconds or more.
t0 <- as.numeric(Sys.time())
result <- eval(call)
t1 <- as.numeric(Sys.time())
stopifnot(length(result) == n)
cat(sprintf("%.9f\n", t1 - t0))
