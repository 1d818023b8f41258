# One set of candidates timed side by side, in a fresh R process: the state
# that the memory allocator is left in by one set (which freed blocks it keeps,
# and so which calls must fault in new pages) does not reach the next.
#   Rscript bench/timing.R LIBRARY SET OUTPUT.rds
# saves the matrix of seconds per call (one row per round, one column per
# candidate). SET sweep_K times the K-th candidate of the figure against n.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3L)
library_dir <- normalizePath(args[[1L]])
set <- args[[2L]]
output <- args[[3L]]
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
})
source(file.path(bench_dir, "common.R"))

million <- 1000000L
if (startsWith(set, "sweep_")) {
  # one candidate of the figure against n: a data frame instead
  saveRDS(time_against_n(sweep_candidates[[as.integer(sub("^sweep_", "", set))]]), output)
  quit(save = "no")
}
set.seed(match(set, c("solver", "solver_matrix", "solver_small", "pseudo_order",
                      "pseudo_matrix", "pseudo_scaling", "pseudo_small")))
times <- switch(set,
  solver = time_side_by_side(list(
    kestovane = quote(solve_tridiag(a, b, c, d)),
    plain_loop = quote(thomas_plain_loop(a, b, c, d)),
    dgtsv = quote(lapack_dgtsv(a, b, c, d))),
    list2env(tridiagonal_system(million)), rounds = 31L),
  solver_matrix = time_side_by_side(list(
    kestovane = quote(solve_tridiag(a, b, c, d)),
    Matrix = quote(matrix_solve_tridiag(a, b, c, d))),
    list2env(tridiagonal_system(million)), rounds = 9L),
  solver_small = time_side_by_side(list(
    kestovane = quote(solve_tridiag(a, b, c, d)),
    nothing = quote(nothing_4(a, b, c, d))),
    list2env(tridiagonal_system(10L)), rounds = 31L, batch = 5000L),
  pseudo_order = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    order = quote(order(x, method = "radix"))),
    list2env(observations(million)), rounds = 31L),
  pseudo_matrix = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    Matrix = quote(matrix_pseudo_response(x, w))),
    list2env(observations(million)), rounds = 9L),
  pseudo_scaling = {
    # the same call at two sizes side by side, ten calls per sample at 10^5
    env <- list2env(observations(million))
    small <- observations(million %/% 10L)
    env$x5 <- small$x
    env$w5 <- small$w
    times <- time_side_by_side(list(
      n6 = quote(ng_pseudo_response_rcpp(x, w)),
      n5 = quote(for (k in 1:10) ng_pseudo_response_rcpp(x5, w5))), env, rounds = 21L)
    times[, "n5"] <- times[, "n5"] / 10
    times
  },
  pseudo_small = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    nothing = quote(nothing_2(x, w))),
    list2env(observations(10L)), rounds = 31L, batch = 5000L),
  stop("unknown set: ", set))
saveRDS(times, output)
