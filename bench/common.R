# What every benchmark process needs: kestovane from the library given, the
# inputs and the timing loop, and load_peers() for the processes that time
# the peers. Sourced by bench.R and timing.R with `library_dir` and
# `bench_dir` set.
suppressPackageStartupMessages({
  library(kestovane, lib.loc = library_dir)
  library(bench)
})

# Matrix and the peers (the compiled ones are built once and then found in
# the cache directory). Only where they are timed: attaching Matrix takes
# about two seconds, which the many processes of the shape and scale tables
# do without.
load_peers <- function() {
  suppressPackageStartupMessages(library(Matrix))
  Sys.setenv(PKG_LIBS = "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)")
  cache <- Sys.getenv("KESTOVANE_BENCH_CACHE", file.path(tempdir(), "peers"))
  Rcpp::sourceCpp(file.path(bench_dir, "peers.cpp"), cacheDir = cache, env = globalenv())
  source(file.path(bench_dir, "peers.R"), local = globalenv())
}

has_pseudo_response <- exists("ng_pseudo_response_rcpp", envir = asNamespace("kestovane"))

# A diagonally dominant system, so that no pivot is small and LAPACK's
# partial pivoting never swaps rows: all peers do the same elimination.
tridiagonal_system <- function(n) {
  list(a = runif(n - 1L), b = 4 + runif(n), c = runif(n - 1L), d = rnorm(n))
}
# Distinct random abscissae (rnorm has far more than 32 random bits, so ties,
# which would give zero spacings, practically never happen) and weights.
observations <- function(n) {
  x <- rnorm(n)
  stopifnot(!anyDuplicated(x))
  list(x = x, w = runif(n, 0.5, 2))
}

# A quick run (bench/run.sh --quick) stops at n = 10^7 and takes fewer rounds:
# figures to look at while working, not the ones to publish.
quick <- identical(Sys.getenv("KESTOVANE_BENCH_QUICK"), "1")
# KESTOVANE_BENCH_MAX_ROUNDS=N takes at most N rounds (and N first calls in
# fresh processes) for every figure, quick or full: a run that goes through
# every part of the suite in a fraction of its time, to try changes to the
# suite itself. Its figures are not to be published, and say so.
max_rounds <- local({
  value <- Sys.getenv("KESTOVANE_BENCH_MAX_ROUNDS")
  if (!nzchar(value)) return(NA_integer_)
  rounds <- suppressWarnings(as.integer(value))
  if (is.na(rounds) || rounds < 1L) stop("KESTOVANE_BENCH_MAX_ROUNDS must be a positive integer")
  rounds
})
rounds_of <- function(full, quick_rounds = full) {
  rounds <- if (quick) quick_rounds else full
  if (is.na(max_rounds)) rounds else min(rounds, max_rounds)
}

# The input shapes of the shape table: abscissae as they come in practice.
# Weights are runif(n, 0.5, 2) throughout. Each shape is of one kind:
#   distinct  every abscissa distinct, in no useful order
#   few ties  runif()'s 2^-32 resolution gives a few ties (about n^2 / 2^33 pairs)
#   tied      every value tied, or all but a few in the tails
#   almost    distinct and almost in order (time stamps, appended batches)
#   sorted    distinct and sorted
shape_kinds <- c(
  "normal" = "distinct",
  "uniform" = "few ties",
  "uniform, no ties" = "distinct",
  "many ties" = "tied",
  "integer-valued" = "tied",
  "rounded to 2 decimals" = "tied",
  "wide range, both signs" = "few ties",
  "wide range, one sign" = "distinct",
  "1000 sorted chunks, shuffled" = "distinct",
  "1000 reversed chunks, shuffled" = "distinct",
  "300 overlapping sorted runs" = "distinct",
  "local jitter" = "distinct",
  "two sorted halves interleaved" = "distinct",
  "nearly sorted" = "almost",
  "0.1 % replaced" = "almost",
  "late arrivals" = "almost",
  "shorter sorted batch appended" = "almost",
  "8 sorted batches concatenated" = "almost",
  "sorted ascending" = "sorted",
  "sorted descending" = "sorted")
shape_names <- names(shape_kinds)
sorted_shapes <- shape_names[shape_kinds == "sorted"]
# input almost in order, as it comes from time stamps and appended batches
almost_sorted_shapes <- shape_names[shape_kinds == "almost"]
# abscissae that are all distinct, whatever their order
distinct_shapes <- shape_names[shape_kinds %in% c("distinct", "almost", "sorted")]
replace_at_random <- function(x, count) {
  moved <- sample(length(x), count)
  x[moved] <- rnorm(count)
  x
}
# Uniform on [0, 1) with about 53 random bits instead of runif()'s 32.
fine_uniform <- function(n) runif(n) + runif(n) * 2^-32
# Sorted x cut into 1000 consecutive chunks of n / 1000 (n a multiple of
# 1000), each kept ascending or reversed, the chunks in shuffled order.
shuffled_chunks <- function(n, reversed) {
  chunks <- matrix(sort(rnorm(n)), ncol = 1000L)
  if (reversed) chunks <- chunks[rev(seq_len(nrow(chunks))), , drop = FALSE]
  as.vector(chunks[, sample(1000L)])
}
shape_abscissae <- function(shape, n) {
  switch(shape,
    normal = rnorm(n),
    uniform = runif(n),
    "uniform, no ties" = fine_uniform(n),
    "many ties" = sample(100L, n, replace = TRUE) + 0.5, # 100 distinct values
    "integer-valued" = as.double(sample(1000L, n, replace = TRUE)),
    "rounded to 2 decimals" = round(rnorm(n), 2), # about 1000 distinct values
    "wide range, both signs" = sample(c(-1, 1), n, replace = TRUE) * 10^runif(n, -300, 300),
    "wide range, one sign" = 10^(600 * fine_uniform(n) - 300),
    "1000 sorted chunks, shuffled" = shuffled_chunks(n, reversed = FALSE),
    "1000 reversed chunks, shuffled" = shuffled_chunks(n, reversed = TRUE),
    "300 overlapping sorted runs" = unlist(lapply(split(rnorm(n), rep_len(1:300, n)), sort), use.names = FALSE),
    "local jitter" = seq_len(n) + rnorm(n, 0, 3),
    "nearly sorted" = replace_at_random(sort(rnorm(n)), n %/% 100L), # 1 % replaced
    "two sorted halves interleaved" = as.vector(rbind(sort(rnorm(n %/% 2L)), sort(rnorm(n - n %/% 2L)))),
    "0.1 % replaced" = replace_at_random(sort(rnorm(n)), n %/% 1000L),
    "late arrivals" = { # time stamps, 1 % of them recorded up to about 20 places late
      x <- cumsum(rexp(n))
      late <- sample(n, n %/% 100L)
      x[late] <- x[late] - rexp(length(late), 1 / 20)
      x
    },
    "shorter sorted batch appended" = c(sort(rnorm(n - n %/% 10L)), sort(rnorm(n %/% 10L))),
    "8 sorted batches concatenated" = unlist(lapply(split(rnorm(n), rep_len(1:8, n)), sort), use.names = FALSE),
    "sorted ascending" = sort(rnorm(n)),
    "sorted descending" = sort(rnorm(n), decreasing = TRUE),
    stop("unknown shape: ", shape))
}

# A compiled function that runs `call` `batch` times in `env` and returns the
# elapsed seconds. The loop is written around the call itself, not around a
# closure that makes it, so that nothing but the call and the loop is timed.
timed_loop <- function(call, env, batch) {
  f <- eval(bquote(function() {
    t0 <- bench::hires_time()
    for (i in seq_len(.(as.integer(batch)))) .(call)
    bench::hires_time() - t0
  }))
  environment(f) <- env
  compiler::cmpfun(f)
}

# Seconds per call of each named call in `calls` (a list of quoted calls
# evaluated in `env`), one row per round, the candidates in a new random
# order each round. Each sample is preceded, untimed, by a garbage collection
# and one call of the same candidate, so that every candidate is timed as it
# runs when called repeatedly, with the memory of its previous call freed,
# whatever ran before it. With warm = FALSE there is no such call: each
# sample follows the garbage collection and the other candidates' calls, as
# calls in a working session do. With batch > 1, the time of the empty loop,
# measured in the same round, is taken off.
time_side_by_side <- function(calls, env, rounds, batch = 1L, warm_up = TRUE) {
  loops <- lapply(calls, timed_loop, env = env, batch = batch)
  warm <- lapply(calls, timed_loop, env = env, batch = 1L)
  empty <- timed_loop(NULL, env, batch)
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (r in seq_len(rounds)) {
    overhead <- if (batch > 1L) empty() else 0
    for (j in sample(length(calls))) {
      invisible(gc(verbose = FALSE))
      if (warm_up) warm[[j]]()
      times[r, j] <- (loops[[j]]() - overhead) / batch
    }
  }
  times
}

# The candidates timed against n, each in a process of its own
# (bench/timing.R), so that none inherits the allocator state of another:
# every size up to 10^6, and up to 10^7 for the pseudo-response and order()
# on normal x, the lines of the figure (whose point at 10^8 is the scale
# table's, measured last).
sweep_sizes <- as.integer(round(10^seq(1, 7, by = 0.5)))
sweep_candidates <- list(
  list(routine = "solver", name = "kestovane", call = quote(solve_tridiag(a, b, c, d))),
  list(routine = "solver", name = "plain C++ loop", call = quote(thomas_plain_loop(a, b, c, d))),
  list(routine = "solver", name = "LAPACK dgtsv", call = quote(lapack_dgtsv(a, b, c, d))),
  list(routine = "solver", name = "Matrix", call = quote(matrix_solve_tridiag(a, b, c, d))),
  list(routine = "pseudo", name = "kestovane, weighted", call = quote(ng_pseudo_response_rcpp(x, w)),
       max_n = 10000000L),
  list(routine = "pseudo", name = "kestovane, unweighted", call = quote(ng_pseudo_response_rcpp(x, none)),
       max_n = 10000000L),
  list(routine = "pseudo", name = "kestovane, sorted x, weighted",
       call = quote(ng_pseudo_response_rcpp(sorted_x, w)), max_n = 10000000L),
  list(routine = "pseudo", name = "order(x, method = \"radix\")", call = quote(order(x, method = "radix")),
       max_n = 10000000L),
  list(routine = "pseudo", name = "Matrix", call = quote(matrix_pseudo_response(x, w))),
  # two dense matrices of n^2 doubles: a few thousand observations at most
  list(routine = "pseudo", name = "dense R", call = quote(dense_pseudo_response(x, w)), max_n = 3200L))

# Median seconds per call of one sweep candidate at every size up to its
# limit (10^6 unless it says), with enough calls per sample for about 10 ms;
# seven samples, or three where one call takes longer than that.
time_against_n <- function(candidate) {
  rows <- list()
  for (n in sweep_sizes[sweep_sizes <= (if (is.null(candidate$max_n)) 1000000L else candidate$max_n)]) {
    set.seed(n)
    env <- list2env(if (candidate$routine == "solver") tridiagonal_system(n) else observations(n))
    if (candidate$routine == "pseudo") {
      env$sorted_x <- sort(env$x)
      env$none <- numeric()
    }
    one <- timed_loop(candidate$call, env, 1L)
    one()
    pilot <- one()
    if (pilot < 1e-3) {
      # short calls: a hundred first, so that the first size measured in
      # this process does not carry the cost of the first calls
      many <- timed_loop(candidate$call, env, 100L)
      many()
      pilot <- many() / 100
    }
    batch <- max(1L, min(20000L, as.integer(ceiling(0.01 / max(pilot, 1e-7)))))
    # more samples where they are cheap: short calls feel every passing load
    times <- time_side_by_side(list(t = candidate$call), env,
                               rounds = rounds_of(if (batch > 1L) 7L else 3L), batch = batch)
    rows[[length(rows) + 1L]] <- data.frame(
      routine = candidate$routine, candidate = candidate$name, n = n,
      seconds = stats::median(times), stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}
