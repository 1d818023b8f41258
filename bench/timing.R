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
# The same call at n = `large` and at n = 10^5 side by side, `repeats` calls
# at 10^5 per sample; the second column is the time of one call at 10^5.
scaling_times <- function(large, name, repeats, rounds, warm_up = TRUE) {
  env <- list2env(observations(large))
  small <- observations(million %/% 10L)
  env$x5 <- small$x
  env$w5 <- small$w
  calls <- list(quote(ng_pseudo_response_rcpp(x, w)),
                bquote(for (k in seq_len(.(repeats))) ng_pseudo_response_rcpp(x5, w5)))
  times <- time_side_by_side(stats::setNames(calls, c(name, "n5")), env, rounds = rounds,
                             warm_up = warm_up)
  times[, "n5"] <- times[, "n5"] / repeats
  times
}
if (startsWith(set, "shape_")) {
  # shape_K_W_N: the K-th shape, weighted (w) or not (u), at n = 10^N,
  # against order() or, for sorted shapes, against solve_tridiag() of the
  # same n
  part <- strsplit(set, "_", fixed = TRUE)[[1L]]
  shape <- shape_names[[as.integer(part[[2L]])]]
  n <- as.integer(10^as.integer(part[[4L]]))
  set.seed(as.integer(part[[2L]]))
  env <- list2env(tridiagonal_system(n))
  env$x <- shape_abscissae(shape, n)
  env$w <- if (part[[3L]] == "w") runif(n, 0.5, 2) else numeric()
  reference <- if (shape %in% sorted_shapes) quote(solve_tridiag(a, b, c, d)) else
    quote(order(x, method = "radix"))
  # as the other figures (a warm-up call before each sample), and as a
  # session sees it (no warm-up, the two calls alternating)
  calls <- list(kestovane = quote(ng_pseudo_response_rcpp(x, w)), reference = reference)
  rounds <- if (n > million) 7L else 21L
  saveRDS(list(warm = time_side_by_side(calls, env, rounds = rounds),
               session = time_side_by_side(calls, env, rounds = rounds, warm_up = FALSE)),
          output)
  quit(save = "no")
}
if (startsWith(set, "sweep_")) {
  # one candidate of the figure against n: a data frame instead
  saveRDS(time_against_n(sweep_candidates[[as.integer(sub("^sweep_", "", set))]]), output)
  quit(save = "no")
}
set.seed(match(set, c("solver", "solver_matrix", "solver_small", "pseudo_order",
                      "pseudo_matrix", "pseudo_scaling", "pseudo_small", "pseudo_scaling_wide",
                      "pseudo_presorted", "pseudo_scaling_wide_session")))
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
  pseudo_scaling = scaling_times(million, "n6", repeats = 10L, rounds = 21L),
  pseudo_scaling_wide = scaling_times(10L * million, "n7", repeats = 100L, rounds = 7L),
  pseudo_scaling_wide_session = scaling_times(10L * million, "n7", repeats = 100L, rounds = 7L,
                                              warm_up = FALSE),
  pseudo_presorted = {
    # many weight sets on the same abscissae: ordering once, then each call
    # on sorted data, either with its weights gathered and its values put
    # back in R, or with the observations kept in sorted order throughout
    env <- list2env(observations(million))
    env$o <- order(env$x)
    env$sorted_x <- env$x[env$o]
    env$sorted_w <- env$w[env$o]
    env$f <- numeric(million)
    time_side_by_side(list(
      unsorted = quote(ng_pseudo_response_rcpp(x, w)),
      presorted = quote(f[o] <- ng_pseudo_response_rcpp(sorted_x, w[o])),
      kept_sorted = quote(ng_pseudo_response_rcpp(sorted_x, sorted_w))), env, rounds = 21L)
  },
  pseudo_small = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    nothing = quote(nothing_2(x, w))),
    list2env(observations(10L)), rounds = 31L, batch = 5000L),
  stop("unknown set: ", set))
saveRDS(times, output)
