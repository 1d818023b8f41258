# One set of candidates timed side by side, in a fresh R process: the state
# that the memory allocator is left in by one set (which freed blocks it keeps,
# and so which calls must fault in new pages) does not reach the next.
#   Rscript bench/timing.R LIBRARY SET OUTPUT.rds
# saves the matrix of seconds per call (one row per round, one column per
# candidate). SET sweep_K times the K-th candidate of the time against n
# (a data frame instead), shape_K_N the K-th shape at n = 10^N (a list of two
# such matrices, session-like and warm), scale_N and scale_N_fresh the scale
# table's row at n = 10^N. bench/bench.R runs each pinned to one core.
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
if (grepl("^(solver|pseudo_matrix$|pseudo_small$|sweep_)", set)) load_peers()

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
# Peak resident size of this process so far, in bytes: saved with the
# times, so that the run can say what the largest sets needed.
peak_bytes <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}
if (startsWith(set, "shape_")) {
  # shape_K_N: the K-th shape at n = 10^N, the call weighted and unweighted
  # and its reference side by side: order() or, for sorted shapes,
  # solve_tridiag() of the same n. Both weightings in one process, so that
  # their ratio is measured in the same rounds as the rest.
  part <- strsplit(set, "_", fixed = TRUE)[[1L]]
  shape <- shape_names[[as.integer(part[[2L]])]]
  n <- as.integer(10^as.integer(part[[3L]]))
  set.seed(as.integer(part[[2L]]))
  env <- new.env()
  env$x <- shape_abscissae(shape, n)
  # (a quick run trusts the kinds: the check takes a second at 10^7)
  if (!quick && shape %in% distinct_shapes && anyDuplicated(env$x)) {
    stop(shape, ": the abscissae are not distinct")
  }
  env$w <- runif(n, 0.5, 2)
  env$none <- numeric()
  if (shape %in% sorted_shapes) list2env(tridiagonal_system(n), env)
  reference <- if (shape %in% sorted_shapes) quote(solve_tridiag(a, b, c, d)) else
    quote(order(x, method = "radix"))
  calls <- list(weighted = quote(ng_pseudo_response_rcpp(x, w)),
                unweighted = quote(ng_pseudo_response_rcpp(x, none)), reference = reference)
  # as a session sees it (no warm-up, the calls alternating), and as the
  # other figures (a warm-up call before each sample); a quick run skips
  # the second
  rounds <- if (n > million) rounds_of(7L, 3L) else rounds_of(21L, 7L)
  session <- time_side_by_side(calls, env, rounds = rounds, warm_up = FALSE)
  warm <- if (quick) NULL else time_side_by_side(calls, env, rounds = rounds)
  saveRDS(list(session = session, warm = warm), output)
  quit(save = "no")
}
if (startsWith(set, "scale_")) {
  # scale_N: the call on normal x, weighted, and order() at n = 10^N side
  # by side, each sample after a warm-up call, with the call unweighted
  # and the call on the same x sorted (weighted) in the same rounds; beyond
  # 10^6 also ten calls at 10^6 (the column n6 is one of them), for the
  # growth of the time per observation, measured in the same rounds.
  # scale_N_fresh: the call and order() alone, for a process run with
  # MALLOC_MMAP_THRESHOLD_=131072, in which every block over 128 KB is
  # mapped afresh and so faults in its pages on every call.
  part <- strsplit(set, "_", fixed = TRUE)[[1L]]
  n <- as.integer(10^as.integer(part[[2L]]))
  fresh <- length(part) == 3L && part[[3L]] == "fresh"
  if (fresh && Sys.getenv("MALLOC_MMAP_THRESHOLD_") == "") stop(set, " needs MALLOC_MMAP_THRESHOLD_")
  set.seed(n %% 1000003L)
  env <- list2env(if (n > 10L * million) list(x = rnorm(n), w = runif(n, 0.5, 2)) else observations(n))
  calls <- list(kestovane = quote(ng_pseudo_response_rcpp(x, w)),
                order = quote(order(x, method = "radix")))
  if (!fresh) {
    env$sorted_x <- sort(env$x)
    env$none <- numeric()
    calls$unweighted <- quote(ng_pseudo_response_rcpp(x, none))
    calls$sorted <- quote(ng_pseudo_response_rcpp(sorted_x, w))
  }
  repeats <- 10L
  if (!fresh && n > million) {
    small <- observations(million)
    env$x6 <- small$x
    env$w6 <- small$w
    calls$n6 <- bquote(for (k in seq_len(.(repeats))) ng_pseudo_response_rcpp(x6, w6))
  }
  rounds <- if (n > 10L * million) rounds_of(5L) else if (n > million) rounds_of(9L, 3L) else rounds_of(21L, 7L)
  times <- time_side_by_side(calls, env, rounds = rounds)
  if ("n6" %in% colnames(times)) times[, "n6"] <- times[, "n6"] / repeats
  attr(times, "peak_bytes") <- peak_bytes()
  saveRDS(times, output)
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
    list2env(tridiagonal_system(million)), rounds = rounds_of(31L, 9L)),
  solver_matrix = time_side_by_side(list(
    kestovane = quote(solve_tridiag(a, b, c, d)),
    Matrix = quote(matrix_solve_tridiag(a, b, c, d))),
    list2env(tridiagonal_system(million)), rounds = rounds_of(9L, 3L)),
  solver_small = time_side_by_side(list(
    kestovane = quote(solve_tridiag(a, b, c, d)),
    nothing = quote(nothing_4(a, b, c, d))),
    list2env(tridiagonal_system(10L)), rounds = rounds_of(31L, 9L), batch = 5000L),
  pseudo_order = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    order = quote(order(x, method = "radix"))),
    list2env(observations(million)), rounds = rounds_of(31L, 9L)),
  pseudo_matrix = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    Matrix = quote(matrix_pseudo_response(x, w))),
    list2env(observations(million)), rounds = rounds_of(9L, 3L)),
  pseudo_scaling = scaling_times(million, "n6", repeats = 10L, rounds = rounds_of(21L, 7L)),
  pseudo_scaling_wide = scaling_times(10L * million, "n7", repeats = 100L, rounds = rounds_of(7L, 3L)),
  pseudo_scaling_wide_session = scaling_times(10L * million, "n7", repeats = 100L, rounds = rounds_of(7L, 3L),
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
      kept_sorted = quote(ng_pseudo_response_rcpp(sorted_x, sorted_w))), env, rounds = rounds_of(21L, 7L))
  },
  pseudo_small = time_side_by_side(list(
    kestovane = quote(ng_pseudo_response_rcpp(x, w)),
    nothing = quote(nothing_2(x, w))),
    list2env(observations(10L)), rounds = rounds_of(31L, 9L), batch = 5000L),
  stop("unknown set: ", set))
saveRDS(times, output)
