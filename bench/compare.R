# Times ng_pseudo_response_rcpp of two builds side by side, with
# order(x, method = "radix") as a yardstick, and prints one row per size,
# shape and weighting. Run through bench/compare.sh, which builds both, or as
#   Rscript bench/compare.R OLD.so NEW.so SIZES SHAPES [OLD_LABEL NEW_LABEL]
# with SIZES and SHAPES comma-separated. KESTOVANE_COMPARE_ROUNDS sets the
# rounds (default 15), KESTOVANE_COMPARE_OUT a path to write the table to as TSV.
#
# Both libraries are loaded into this process under their file names. Their
# R_init_ function is named after the package, so it does not run for the
# copies and nothing is registered: the routine is looked up by its symbol.
# Rcpp goes first, since the library takes Rcpp's registered callables.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% c(4L, 6L))
suppressPackageStartupMessages(library(Rcpp))
labels <- if (length(args) == 6L) args[5:6] else c("old", "new")
routine <- function(so) {
  dyn.load(so)
  getNativeSymbolInfo("_kestovane_ng_pseudo_response_rcpp",
                      PACKAGE = sub("\\.so$", "", basename(so)))
}
old <- routine(args[[1L]])
new <- routine(args[[2L]])
sizes <- as.integer(round(as.numeric(strsplit(args[[3L]], ",")[[1L]])))
shapes <- strsplit(args[[4L]], ",")[[1L]]
stopifnot(!anyNA(sizes), all(sizes >= 3L))
rounds <- as.integer(Sys.getenv("KESTOVANE_COMPARE_ROUNDS", "15"))
stopifnot(!is.na(rounds), rounds >= 1L)
out <- Sys.getenv("KESTOVANE_COMPARE_OUT")

# proc.time() counts in milliseconds, a coarse grain for samples of tens of
# milliseconds; bench's clock is finer.
has_bench <- requireNamespace("bench", quietly = TRUE)
now <- if (has_bench) bench::hires_time else function() proc.time()[["elapsed"]]

known_shapes <- c("normal", "sorted", "almost", "chunks", "uniform")
abscissae <- function(shape, n) {
  switch(shape,
    normal = rnorm(n),
    sorted = sort(rnorm(n)),
    almost = { # sorted, then 1 % of the positions replaced
      x <- sort(rnorm(n))
      moved <- sample(n, n %/% 100L)
      x[moved] <- rnorm(length(moved))
      x
    },
    chunks = { # sorted, cut into 1000 consecutive chunks, the chunks shuffled
      chunks <- split(sort(rnorm(n)), cut(seq_len(n), min(n, 1000L), labels = FALSE))
      unlist(chunks[sample(length(chunks))], use.names = FALSE)
    },
    uniform = runif(n),
    stop("unknown shape: ", shape))
}

# A compiled loop of `calls` calls, the call written into it rather than made
# by a closure, so that only the call and the loop are timed.
timed_loop <- function(call, env, calls) {
  f <- eval(bquote(function() {
    t0 <- now()
    for (i in seq_len(.(calls))) .(call)
    now() - t0
  }))
  environment(f) <- env
  compiler::cmpfun(f)
}
candidates <- list(old = quote(.Call(old, x, w)), new = quote(.Call(new, x, w)),
                   order = quote(order(x, method = "radix")))

# Median ns per observation of each candidate and the ratios, from `rounds`
# rounds of one sample each, the order of the three rotated from round to
# round so that each runs first, second and third equally often. Each sample
# follows a garbage collection and is about 2e6 observations.
time_cell <- function(env, n) {
  calls <- max(1L, as.integer(round(2e6 / n)))
  loops <- lapply(candidates, timed_loop, env = env, calls = calls)
  ns <- matrix(NA_real_, rounds, 3L, dimnames = list(NULL, names(candidates)))
  for (r in seq_len(rounds)) {
    for (j in (seq_len(3L) + r) %% 3L + 1L) {
      invisible(gc(verbose = FALSE))
      ns[r, j] <- loops[[j]]() / (calls * n) * 1e9
    }
  }
  vs_old <- ns[, "new"] / ns[, "old"]
  quartiles <- stats::quantile(vs_old, c(0.25, 0.75), names = FALSE)
  data.frame(calls = calls, old_ns = median(ns[, "old"]), new_ns = median(ns[, "new"]),
             order_ns = median(ns[, "order"]), new_old = median(vs_old),
             new_old_q1 = quartiles[1L], new_old_q3 = quartiles[2L],
             new_order = median(ns[, "new"] / ns[, "order"]))
}

cat(sprintf("old = %s, new = %s; %d rounds; clock: %s\n", labels[1L], labels[2L], rounds,
            if (has_bench) "bench::hires_time" else "proc.time"))
rows <- list()
for (n in sizes) {
  for (shape in shapes) {
    set.seed(n + match(shape, known_shapes))
    env <- new.env()
    env$x <- abscissae(shape, n)
    env$old <- old
    env$new <- new
    for (weighted in c(FALSE, TRUE)) {
      env$w <- if (weighted) runif(n, 0.5, 2) else numeric()
      cell <- sprintf("n = %d, %s, %s", n, shape, if (weighted) "weighted" else "unweighted")
      # a ratio means nothing unless both compute the same bits
      if (!identical(.Call(old, env$x, env$w), .Call(new, env$x, env$w))) {
        stop("old and new results differ at ", cell)
      }
      invisible(order(env$x, method = "radix"))
      row <- cbind(data.frame(n = n, shape = shape, weights = if (weighted) "yes" else "no"),
                   time_cell(env, n))
      rows[[length(rows) + 1L]] <- row
      cat(sprintf("  %-36s new/old %.3f  new/order %.3f\n", cell, row$new_old, row$new_order))
    }
    rm(env)
  }
}
table <- do.call(rbind, rows)
shown <- table
shown[c("old_ns", "new_ns", "order_ns")] <- lapply(shown[c("old_ns", "new_ns", "order_ns")],
                                                   sprintf, fmt = "%.2f")
shown[c("new_old", "new_old_q1", "new_old_q3", "new_order")] <-
  lapply(shown[c("new_old", "new_old_q1", "new_old_q3", "new_order")], sprintf, fmt = "%.3f")
cat("\nns per observation (medians over rounds); ratios are medians of per-round ratios,\n",
    "q1 and q3 the quartiles of new/old; calls = calls per sample\n\n", sep = "")
options(width = 200) # one line per row
print(shown, row.names = FALSE, right = TRUE)
if (nzchar(out)) {
  utils::write.table(table, out, sep = "\t", quote = FALSE, row.names = FALSE)
  cat("written to ", out, "\n", sep = "")
}
