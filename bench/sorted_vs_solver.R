# The call on sorted x, weighted and unweighted, against solve_tridiag() on a
# tridiagonal system of the same n: both walk n rows forward and back, so the
# solver is the floor of what the sorted route can cost. Run through
# bench/sorted_vs_solver.sh, or as
#   Rscript bench/sorted_vs_solver.R LIBRARY SIZES [LABEL]
# with SIZES comma-separated; KESTOVANE_COMPARE_ROUNDS sets the rounds
# (default 21). Each round times the three one after another, their order
# rotated from round to round, each sample after a garbage collection and of
# about 2e6 rows; the ratios are medians of the per-round ratios.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% c(2L, 3L))
library_dir <- normalizePath(args[[1L]])
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
})
source(file.path(bench_dir, "common.R"))
sizes <- as.integer(round(as.numeric(strsplit(args[[2L]], ",")[[1L]])))
stopifnot(!anyNA(sizes), all(sizes >= 3L))
rounds <- as.integer(Sys.getenv("KESTOVANE_COMPARE_ROUNDS", "21"))
stopifnot(!is.na(rounds), rounds >= 1L)
candidates <- list(solver = quote(solve_tridiag(a, b, c, d)),
                   unweighted = quote(ng_pseudo_response_rcpp(x, numeric())),
                   weighted = quote(ng_pseudo_response_rcpp(x, w)))
cat(sprintf("%s; %d rounds; ns per row (medians), ratios to solve_tridiag (median, q1, q3)\n",
            if (length(args) == 3L) args[[3L]] else args[[1L]], rounds))
for (n in sizes) {
  set.seed(n)
  env <- list2env(tridiagonal_system(n))
  env$x <- sort(rnorm(n))
  env$w <- runif(n, 0.5, 2)
  calls <- max(1L, as.integer(round(2e6 / n)))
  loops <- lapply(candidates, timed_loop, env = env, batch = calls)
  for (loop in loops) loop() # first calls on new memory
  ns <- matrix(NA_real_, rounds, length(candidates), dimnames = list(NULL, names(candidates)))
  for (r in seq_len(rounds)) {
    for (j in (seq_along(candidates) + r) %% length(candidates) + 1L) {
      invisible(gc(verbose = FALSE))
      ns[r, j] <- loops[[j]]() / (calls * n) * 1e9
    }
  }
  for (name in c("unweighted", "weighted")) {
    ratio <- ns[, name] / ns[, "solver"]
    q <- stats::quantile(ratio, c(0.25, 0.75), names = FALSE)
    cat(sprintf("  n = %-9d %-10s %6.2f ns  solver %6.2f ns  ratio %.3f (%.3f .. %.3f)\n",
                n, name, median(ns[, name]), median(ns[, "solver"]), median(ratio), q[1L], q[2L]))
  }
  rm(env)
}
