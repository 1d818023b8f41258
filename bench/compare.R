# Times ng_pseudo_response_rcpp of two builds side by side, with
# order(x, method = "radix") as a yardstick, and prints one row per size,
# shape and weighting. Run through bench/compare.sh, which builds both, or as
#   Rscript bench/compare.R OLD_LIBRARY NEW_LIBRARY SIZES SHAPES [OLD_LABEL NEW_LABEL]
# with SIZES and SHAPES comma-separated. KESTOVANE_COMPARE_ROUNDS sets the
# rounds (default 15), KESTOVANE_COMPARE_OUT a path to write the table to as TSV.
#
# The inputs and the timing loop are the benchmark's (bench/common.R, which
# attaches the old build). Both libraries are loaded into this process as
# copies under their own file names. Their R_init_ function is named after
# the package, so it does not run for the copies and nothing is registered:
# the routine is looked up by its symbol.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) %in% c(4L, 6L))
library_dir <- normalizePath(args[[1L]])
bench_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
})
source(file.path(bench_dir, "common.R"))
labels <- if (length(args) == 6L) args[5:6] else c("old", "new")
routine <- function(library, label) {
  so <- file.path(tempdir(), paste0(label, ".so"))
  file.copy(file.path(library, "kestovane", "libs", "kestovane.so"), so, overwrite = TRUE)
  dyn.load(so)
  getNativeSymbolInfo("_kestovane_ng_pseudo_response_rcpp", PACKAGE = label)
}
old <- routine(args[[1L]], "old")
new <- routine(args[[2L]], "new")
sizes <- as.integer(round(as.numeric(strsplit(args[[3L]], ",")[[1L]])))
shapes <- strsplit(args[[4L]], ",")[[1L]]
stopifnot(!anyNA(sizes), all(sizes >= 3L))
rounds <- as.integer(Sys.getenv("KESTOVANE_COMPARE_ROUNDS", "15"))
stopifnot(!is.na(rounds), rounds >= 1L)
out <- Sys.getenv("KESTOVANE_COMPARE_OUT")

# Short names for the benchmark's shapes.
known_shapes <- c(normal = "normal", sorted = "sorted ascending", almost = "nearly sorted",
                  chunks = "1000 sorted chunks, shuffled", uniform = "uniform")
candidates <- list(old = quote(.Call(old, x, w)), new = quote(.Call(new, x, w)),
                   order = quote(order(x, method = "radix")))

# Median ns per observation of each candidate and the ratios, from `rounds`
# rounds of one sample each, the order of the three rotated from round to
# round so that each runs first, second and third equally often. Each sample
# follows a garbage collection and is about 2e6 observations.
time_cell <- function(env, n) {
  calls <- max(1L, as.integer(round(2e6 / n)))
  loops <- lapply(candidates, timed_loop, env = env, batch = calls)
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

cat(sprintf("old = %s, new = %s; %d rounds\n", labels[1L], labels[2L], rounds))
rows <- list()
for (n in sizes) {
  for (shape in shapes) {
    set.seed(n + match(shape, names(known_shapes)))
    env <- new.env()
    env$x <- shape_abscissae(known_shapes[[shape]], n)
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
