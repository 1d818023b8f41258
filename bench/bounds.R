# What bounds ng_pseudo_response_rcpp on unsorted input at scale: the call
# next to the parts of it that no route can avoid, each timed alone in the
# same rounds (bench/bounds.cpp): the sort, one pass reading the weights
# through the order and one writing the result through it. Their sum is the
# call's floor where all its arithmetic hides under them. The call on the
# same data sorted is the arithmetic where nothing needs sorting and every
# read is in order; the sort and that is about what a call on unsorted data
# cannot do without, but for the fresh memory that the sorted call takes on
# its own (16 bytes per observation, which costs little where the C library
# recycles it, below 32 MB, and a few ns per observation beyond). Run through bench/bounds.sh, or as
#   Rscript bench/bounds.R LIBRARY [SIZES [SHAPES]]
# with kestovane installed in LIBRARY, SIZES comma-separated (default
# 1e6,1e7) and SHAPES the benchmark's shape names (bench/common.R),
# separated by semicolons (default "normal"; for example
# "1000 sorted chunks, shuffled;nearly sorted").
# KESTOVANE_BOUNDS_ROUNDS sets the rounds (default 7).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% 1:3)
library_dir <- normalizePath(args[[1L]])
sizes <- as.numeric(strsplit(if (length(args) >= 2L) args[[2L]] else "1e6,1e7", ",")[[1L]])
shapes <- strsplit(if (length(args) == 3L) args[[3L]] else "normal", ";")[[1L]]
stopifnot(!anyNA(sizes), all(sizes >= 1e3))
rounds <- as.integer(Sys.getenv("KESTOVANE_BOUNDS_ROUNDS", "7"))
stopifnot(!is.na(rounds), rounds >= 1L)
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
})
source(file.path(bench_dir, "common.R")) # kestovane, and the shapes of input
so <- file.path(library_dir, "kestovane", "libs", "kestovane.so")
Sys.setenv(PKG_LIBS = sprintf("'%s' -Wl,-rpath,'%s'", so, dirname(so)),
           PKG_CPPFLAGS = sprintf("-I'%s'", normalizePath(file.path(bench_dir, "..", "src"))))
Rcpp::sourceCpp(file.path(bench_dir, "bounds.cpp"), env = globalenv())

candidates <- list(
  call_weighted = quote(ng_pseudo_response_rcpp(x, w)),
  call_unweighted = quote(ng_pseudo_response_rcpp(x, numeric())),
  order = quote(order(x, method = "radix")),
  sort = quote(sort_as_the_call(x)),
  gather = quote(gather_into(out, w, o)),
  scatter = quote(scatter_into(out, v, o)),
  sorted_call_weighted = quote(ng_pseudo_response_rcpp(xs, ws)),
  sorted_call_unweighted = quote(ng_pseudo_response_rcpp(xs, numeric())))

cat(sprintf("%d rounds; ns per observation (medians), ratios to order() (medians of per-round ratios)\n", rounds))
for (n in sizes) for (shape in shapes) {
  set.seed(n)
  env <- new.env()
  env$x <- shape_abscissae(shape, n)
  if (length(env$x) != n) stop(sprintf("the shape \"%s\" has no input of %g observations", shape, n))
  env$w <- runif(n, 0.5, 2)
  sorted <- sorted_and_order(env$x)
  env$xs <- sorted[[1L]]
  env$o <- sorted[[2L]]
  stopifnot(identical(env$o + 1L, order(env$x)))
  env$ws <- env$w[env$o + 1L]
  env$v <- env$w
  env$out <- numeric(n) # (touched: the call's passes write to memory in use)
  ns <- matrix(NA_real_, rounds, length(candidates), dimnames = list(NULL, names(candidates)))
  for (r in seq_len(rounds)) {
    for (j in sample(length(candidates))) {
      invisible(gc(verbose = FALSE))
      started <- bench::hires_time()
      eval(candidates[[j]], env)
      ns[r, j] <- (bench::hires_time() - started) / n * 1e9
    }
  }
  floor_weighted <- ns[, "sort"] + ns[, "gather"] + ns[, "scatter"]
  floor_unweighted <- ns[, "sort"] + ns[, "scatter"]
  to_order <- function(t) median(t / ns[, "order"])
  cat(sprintf("\nn = %g, %s\n", n, shape))
  print(round(apply(ns, 2, median), 2))
  figures <- c(
    "call, weighted / order()" = to_order(ns[, "call_weighted"]),
    "call, unweighted / order()" = to_order(ns[, "call_unweighted"]),
    "sort / order()" = to_order(ns[, "sort"]),
    "floor weighted: sort + gather + scatter / order()" = to_order(floor_weighted),
    "floor unweighted: sort + scatter / order()" = to_order(floor_unweighted),
    "call on sorted input, weighted / order()" = to_order(ns[, "sorted_call_weighted"]),
    "sort + call on sorted input, weighted / order()" =
      to_order(ns[, "sort"] + ns[, "sorted_call_weighted"]),
    "call on sorted input, unweighted / order()" = to_order(ns[, "sorted_call_unweighted"]),
    "sort + call on sorted input, unweighted / order()" =
      to_order(ns[, "sort"] + ns[, "sorted_call_unweighted"]),
    "call, weighted / (sort + call on sorted input)" =
      median(ns[, "call_weighted"] / (ns[, "sort"] + ns[, "sorted_call_weighted"])),
    "call, unweighted / (sort + call on sorted input)" =
      median(ns[, "call_unweighted"] / (ns[, "sort"] + ns[, "sorted_call_unweighted"])),
    "call, weighted / its floor" = median(ns[, "call_weighted"] / floor_weighted),
    "call, unweighted / its floor" = median(ns[, "call_unweighted"] / floor_unweighted))
  print(data.frame(ratio = round(figures, 3)), right = FALSE)
}
