# The benchmark suite: checks that the peers agree with kestovane, times
# kestovane against them side by side (bench/timing.R, a fresh process per set
# of candidates), measures peak memory (bench/memory.R, a fresh process per
# routine), times every candidate against n for the figure, and writes the
# table (bench/results.md) and the figure (man/figures/benchmark.png). Run
# through bench/run.sh, or as
#   Rscript bench/bench.R LIBRARY REPOSITORY
# with kestovane installed in LIBRARY.
#
# Every figure is a ratio of two times measured in the same rounds: each round
# runs every candidate once, in a new random order, and the figure is the
# median over the rounds of the per-round ratio. A shared machine changes the
# absolute times from one minute to the next, but it slows both sides of a
# round alike.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2L)
library_dir <- normalizePath(args[[1L]])
repo <- normalizePath(args[[2L]])
bench_dir <- file.path(repo, "bench")

started <- Sys.time()
say <- function(...) cat(sprintf(...), "\n", sep = "")
elapsed <- function() as.numeric(difftime(Sys.time(), started, units = "secs"))
stage <- function(what) say("[%4.0f s] %s", elapsed(), what)
stage("compiling the C++ peers")
source(file.path(bench_dir, "common.R"))
if (!has_pseudo_response) say("kestovane has no ng_pseudo_response_rcpp: its figures are skipped")

# ---------------------------------------------------------------------------
# Agreement: a ratio means nothing unless both sides compute the same thing.

relative_difference <- function(got, want) max(abs(got - want)) / max(abs(want))
check_agreement <- function(label, got, want, tolerance = 1e-10) {
  difference <- relative_difference(got, want)
  say("  %-58s %.1e", label, difference)
  if (!is.finite(difference) || difference > tolerance) {
    stop(sprintf("%s: relative difference %.3g exceeds %g", label, difference, tolerance))
  }
}

stage("checking that the peers agree (largest difference relative to the largest value)")
set.seed(20240601)
for (n in c(2L, 3L, 10L, 1000L, 100000L)) {
  s <- tridiagonal_system(n)
  x <- with(s, solve_tridiag(a, b, c, d))
  if (!identical(with(s, thomas_plain_loop(a, b, c, d)), x)) {
    stop(sprintf("the plain C++ loop does not give kestovane's bits at n = %d", n))
  }
  check_agreement(sprintf("solver n = %d: LAPACK dgtsv vs kestovane", n),
                  with(s, lapack_dgtsv(a, b, c, d)), x)
  check_agreement(sprintf("solver n = %d: Matrix vs kestovane", n),
                  with(s, matrix_solve_tridiag(a, b, c, d)), x)
}
say("  solver: the plain C++ loop gives kestovane's result bit for bit")
for (n in c(4L, 5L, 10L, 100L, 1000L, 3000L)) {
  o <- observations(n)
  for (weighted in c(FALSE, TRUE)) {
    w <- if (weighted) o$w else numeric()
    label <- sprintf("pseudo-response n = %d, %s", n, if (weighted) "weighted" else "unweighted")
    dense <- dense_pseudo_response(o$x, w)
    check_agreement(paste0(label, ": Matrix vs dense"), matrix_pseudo_response(o$x, w), dense)
    if (has_pseudo_response) {
      check_agreement(paste0(label, ": kestovane vs dense"), ng_pseudo_response_rcpp(o$x, w), dense)
    }
  }
}
if (has_pseudo_response) {
  o <- observations(1000000L)
  check_agreement("pseudo-response n = 1000000, weighted: kestovane vs Matrix",
                  ng_pseudo_response_rcpp(o$x, o$w), matrix_pseudo_response(o$x, o$w))
}

# ---------------------------------------------------------------------------
# Timing, each set of candidates in a fresh R process (bench/timing.R)

rscript <- file.path(R.home("bin"), "Rscript")
# Large blocks that glibc's malloc takes from the system with mmap are given
# back on free, and every call then faults in fresh pages. With these settings
# it keeps freed memory for the next call instead: no page faults.
no_page_faults <- c("MALLOC_MMAP_THRESHOLD_=1000000000", "MALLOC_TRIM_THRESHOLD_=4000000000")
run_set <- function(set, env = character()) {
  output <- tempfile(fileext = ".rds")
  status <- system2(rscript, c(shQuote(file.path(bench_dir, "timing.R")), shQuote(library_dir),
                               set, shQuote(output)), env = env)
  if (status != 0L) stop("timing set ", set, " failed")
  readRDS(output)
}

figures <- list()
medians <- list()
record <- function(figure, ratios, goal, log10_scale = FALSE) {
  value <- if (log10_scale) log10(ratios) else ratios
  q <- stats::quantile(value, c(0.25, 0.5, 0.75), names = FALSE)
  figures[[length(figures) + 1L]] <<- data.frame(
    figure = figure, value = q[2L], low = q[1L], high = q[3L], goal = goal,
    rounds = length(ratios), stringsAsFactors = FALSE)
  say("  %-88s %.4g (middle half %.4g to %.4g; %s)", figure, q[2L], q[1L], q[3L],
      if (is.na(goal)) "no goal" else sprintf("goal <= %g", goal))
}
display_names <- c(kestovane = "kestovane", presorted = "kestovane", kept_sorted = "kestovane", plain_loop = "plain C++ loop",
                   dgtsv = "LAPACK dgtsv with copies", Matrix = "Matrix",
                   order = "order(x, method = \"radix\")", nothing = "do-nothing Rcpp call")
record_times <- function(case, times) {
  for (name in colnames(times)) {
    medians[[length(medians) + 1L]] <<- data.frame(
      case = case, candidate = display_names[[name]], seconds = stats::median(times[, name]),
      stringsAsFactors = FALSE)
  }
}
ratio <- function(times, numerator, denominator) times[, numerator] / times[, denominator]

stage("timing the solver")
fast <- run_set("solver")
record_times("solve_tridiag, n = 10^6", fast)
record("solve_tridiag, n = 10^6: time / plain C++ loop", ratio(fast, "kestovane", "plain_loop"), 0.80)
record("solve_tridiag, n = 10^6: time / LAPACK dgtsv with copies", ratio(fast, "kestovane", "dgtsv"), 0.50)
slow <- run_set("solver_matrix")
record_times("solve_tridiag, n = 10^6", slow[, "Matrix", drop = FALSE])
record("solve_tridiag, n = 10^6: time / Matrix build and solve", ratio(slow, "kestovane", "Matrix"), 0.02)
small <- run_set("solver_small")
record_times("solve_tridiag, n = 10", small)
record("solve_tridiag, n = 10: time per call / do-nothing call", ratio(small, "kestovane", "nothing"), 2.0)

if (has_pseudo_response) {
  stage("timing the pseudo-response")
  fast <- run_set("pseudo_order")
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted", fast)
  record("ng_pseudo_response_rcpp, n = 10^6, random x, weighted: time / order(x, method = \"radix\")",
         ratio(fast, "kestovane", "order"), 1.00)
  slow <- run_set("pseudo_matrix")
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted", slow[, "Matrix", drop = FALSE])
  record("ng_pseudo_response_rcpp, n = 10^6: time / Matrix formulation", ratio(slow, "kestovane", "Matrix"), 0.10)
  scaling <- run_set("pseudo_scaling")
  record_times("ng_pseudo_response_rcpp, n = 10^5, weighted (scaling run)", cbind(kestovane = scaling[, "n5"]))
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted (scaling run)", cbind(kestovane = scaling[, "n6"]))
  record("ng_pseudo_response_rcpp: log10 of the time ratio from n = 10^5 to 10^6",
         ratio(scaling, "n6", "n5"), 1.15, log10_scale = TRUE)
  wide <- run_set("pseudo_scaling_wide")
  record_times("ng_pseudo_response_rcpp, n = 10^5, weighted (scaling run to 10^7)", cbind(kestovane = wide[, "n5"]))
  record_times("ng_pseudo_response_rcpp, n = 10^7, weighted (scaling run to 10^7)", cbind(kestovane = wide[, "n7"]))
  record("ng_pseudo_response_rcpp, normal x, weighted: time per observation at n = 10^7 / at n = 10^5",
         ratio(wide, "n7", "n5") / 100, 1.3)
  wide <- run_set("pseudo_scaling_wide_session")
  record_times("ng_pseudo_response_rcpp, n = 10^7, weighted (scaling run to 10^7, no warm-up)",
               cbind(kestovane = wide[, "n7"]))
  record("ng_pseudo_response_rcpp, normal x, weighted, no warm-up: time per observation at n = 10^7 / at n = 10^5",
         ratio(wide, "n7", "n5") / 100, 1.3)
  presorted <- run_set("pseudo_presorted")
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted, x ordered once (f[o] <- call on x[o], w[o])",
               presorted[, "presorted", drop = FALSE])
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted, x and w kept in sorted order",
               presorted[, "kept_sorted", drop = FALSE])
  record("ng_pseudo_response_rcpp, n = 10^6, normal x, weighted: time of f[o] <- ng_pseudo_response_rcpp(x[o], w[o]) with x[o] ordered once / time of the call on x",
         ratio(presorted, "presorted", "unsorted"), NA_real_)
  record("ng_pseudo_response_rcpp, n = 10^6, normal x, weighted: time of the call on x and w kept in sorted order / time of the call on x",
         ratio(presorted, "kept_sorted", "unsorted"), NA_real_)
  small <- run_set("pseudo_small")
  record_times("ng_pseudo_response_rcpp, n = 10, weighted", small)
  record("ng_pseudo_response_rcpp, n = 10: time per call / do-nothing call", ratio(small, "kestovane", "nothing"), 1.5)

  # Every input shape, weighted and not, at 10^6 and 10^7: against order()
  # for the shapes that need a sort, against solve_tridiag() of the same n
  # for the sorted ones (the band solve is the floor there). Each cell is
  # timed twice in its process: as a session sees it (a garbage collection
  # and no warm-up before each call, the two calls alternating), which the
  # goals apply to, and with a warm-up call before each sample, as the other
  # figures.
  stage("timing the pseudo-response by input shape")
  shape_cells <- expand.grid(shape = seq_along(shape_names), weights = c("w", "u"),
                             power = 6:7, stringsAsFactors = FALSE)
  shape_cells$session <- NA_real_
  shape_cells$warm <- NA_real_
  for (i in seq_len(nrow(shape_cells))) {
    cell <- shape_cells[i, ]
    times <- run_set(sprintf("shape_%d_%s_%d", cell$shape, cell$weights, cell$power))
    shape_cells$session[i] <- stats::median(ratio(times$session, "kestovane", "reference"))
    shape_cells$warm[i] <- stats::median(ratio(times$warm, "kestovane", "reference"))
  }
  shape_cells$kind <- ifelse(shape_names[shape_cells$shape] %in% sorted_shapes, "sorted",
                             ifelse(shape_names[shape_cells$shape] %in% almost_sorted_shapes,
                                    "almost", "other"))
  describe <- function(cell) {
    sprintf("%s, %s, n = 10^%d", shape_names[cell$shape],
            if (cell$weights == "w") "weighted" else "unweighted", cell$power)
  }
  worst_figure <- function(kinds, measure, what, against, goal) {
    cells <- shape_cells[shape_cells$kind %in% kinds, ]
    cell <- cells[which.max(cells[[measure]]), ]
    figures[[length(figures) + 1L]] <<- data.frame(
      figure = sprintf("ng_pseudo_response_rcpp, %s, weighted and unweighted, n = 10^6 and 10^7, %s: worst time / %s (%s)",
                       what, if (measure == "session") "gc and no warm-up" else "warm-up call before each",
                       against, describe(cell)),
      value = cell[[measure]], low = NA_real_, high = NA_real_, goal = goal, rounds = NA_integer_,
      stringsAsFactors = FALSE)
    say("  worst %s, %s: %.3f (%s)", what, measure, cell[[measure]], describe(cell))
  }
  unsorted_text <- "unsorted shapes (table below)"
  almost_text <- "input almost in order (the five shapes so marked below)"
  sorted_text <- "sorted shapes"
  order_text <- "order(x, method = \"radix\")"
  worst_figure(c("other", "almost"), "session", unsorted_text, order_text, 0.80)
  worst_figure("almost", "session", almost_text, order_text, 0.70)
  worst_figure("sorted", "session", sorted_text, "solve_tridiag() of the same n", 1.80)
  worst_figure(c("other", "almost"), "warm", unsorted_text, order_text, NA_real_)
  worst_figure("almost", "warm", almost_text, order_text, NA_real_)
  worst_figure("sorted", "warm", sorted_text, "solve_tridiag() of the same n", NA_real_)

  # many series on every core against one (bench/throughput.R); no goal
  stage("timing many series on all cores against one")
  output <- tempfile(fileext = ".rds")
  if (system2(rscript, c(shQuote(file.path(bench_dir, "throughput.R")), shQuote(library_dir),
                         shQuote(output))) != 0L) stop("bench/throughput.R failed")
  many <- readRDS(output)
  record(sprintf("ng_pseudo_response_rcpp, 10,000 series of 1,000 observations: throughput on all %d cores / on one core (parallel::mclapply)",
                 attr(many, "cores")), ratio(many, "one_core", "all_cores"), NA_real_)
}

# The same ratios with the allocator keeping freed memory, so that no call
# faults in fresh pages: not the goals (users run with the default
# allocator), but it shows how much of each figure is page faults.
stage("timing without page faults (for comparison only)")
sensitivity <- list()
sense <- function(figure, ratios) {
  sensitivity[[length(sensitivity) + 1L]] <<- data.frame(
    figure = figure, value = stats::median(ratios), stringsAsFactors = FALSE)
  say("  %-88s %.4g", figure, stats::median(ratios))
}
fast <- run_set("solver", no_page_faults)
sense("solve_tridiag, n = 10^6: time / plain C++ loop", ratio(fast, "kestovane", "plain_loop"))
sense("solve_tridiag, n = 10^6: time / LAPACK dgtsv with copies", ratio(fast, "kestovane", "dgtsv"))
record_times("solve_tridiag, n = 10^6, no page faults", fast)
if (has_pseudo_response) {
  fast <- run_set("pseudo_order", no_page_faults)
  sense("ng_pseudo_response_rcpp, n = 10^6, random x, weighted: time / order(x, method = \"radix\")",
        ratio(fast, "kestovane", "order"))
  record_times("ng_pseudo_response_rcpp, n = 10^6, weighted, no page faults", fast)
  scaling <- run_set("pseudo_scaling", no_page_faults)
  sense("ng_pseudo_response_rcpp: log10 of the time ratio from n = 10^5 to 10^6",
        log10(ratio(scaling, "n6", "n5")))
}
sensitivity <- do.call(rbind, sensitivity)

# ---------------------------------------------------------------------------
# Peak memory, each routine in a fresh R process

memory_figure <- function(routine) {
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system2(rscript, c(shQuote(file.path(bench_dir, "memory.R")), shQuote(library_dir),
                            routine[[1L]], "10000000", routine[-1L]), stdout = TRUE)
  as.numeric(utils::tail(out, 1L))
}
stage("measuring peak memory at n = 10^7")
memory <- list(
  if (has_pseudo_response)
    list("ng_pseudo_response_rcpp, normal x, weighted: peak resident memory beyond the inputs at n = 10^7, result included (bytes per observation)",
         "ng_pseudo_response_rcpp", 32),
  if (has_pseudo_response)
    list("ng_pseudo_response_rcpp, sorted x, weighted: peak resident memory beyond the inputs at n = 10^7, result included (bytes per observation)",
         c("ng_pseudo_response_rcpp", "sorted"), 17),
  list("solve_tridiag, peak resident memory beyond the inputs at n = 10^7, result included (bytes per row)",
       "solve_tridiag", 17))
for (m in memory) {
  if (is.null(m)) next
  bytes <- memory_figure(m[[2L]])
  figures[[length(figures) + 1L]] <- data.frame(
    figure = m[[1L]], value = bytes, low = NA_real_, high = NA_real_, goal = m[[3L]],
    rounds = 1L, stringsAsFactors = FALSE)
  say("  %-78s %.2f (goal <= %g)", m[[1L]], bytes, m[[3L]])
}

# ---------------------------------------------------------------------------
# Time against n, for the figure

stage("timing against n")
sweep <- list()
for (candidate in seq_along(sweep_candidates)) {
  if (startsWith(sweep_candidates[[candidate]]$name, "kestovane") &&
      sweep_candidates[[candidate]]$routine == "pseudo" && !has_pseudo_response) next
  sweep[[length(sweep) + 1L]] <- run_set(paste0("sweep_", candidate))
}
sizes <- sweep_sizes
sweep <- do.call(rbind, sweep)

palette <- c("kestovane" = "#D55E00", "kestovane, sorted x" = "#F0A050", "plain C++ loop" = "#0072B2", "LAPACK dgtsv" = "#009E73",
             "Matrix" = "#CC79A7", "dense R" = "#E69F00", "order(x, method = \"radix\")" = "#555555")
plot_panel <- function(routine, title, legend_order) {
  d <- sweep[sweep$routine == routine, ]
  plot(NA, xlim = range(d$n), ylim = range(d$seconds), log = "xy", xaxt = "n", yaxt = "n",
       xlab = "n", ylab = "median time per call (s)", main = title)
  graphics::axis(1, at = 10^(1:6), labels = parse(text = paste0("10^", 1:6)))
  y_decades <- 10^seq(floor(log10(min(d$seconds))), ceiling(log10(max(d$seconds))))
  graphics::axis(2, at = y_decades, labels = parse(text = paste0("10^", log10(y_decades))), las = 1)
  graphics::abline(h = y_decades, v = 10^(1:6), col = "grey90")
  present <- intersect(legend_order, unique(d$candidate))
  for (name in present) {
    s <- d[d$candidate == name, ]
    lty <- if (startsWith(name, "order")) 2 else 1
    graphics::lines(s$n, s$seconds, type = "o", pch = 19, cex = 0.7, lwd = 2,
                    lty = lty, col = palette[[name]])
  }
  graphics::legend("topleft", legend = present, col = palette[present], lwd = 2, pch = 19,
                   lty = ifelse(startsWith(present, "order"), 2, 1), bty = "n", cex = 0.85)
}
figure_path <- file.path(repo, "man", "figures", "benchmark.png")
dir.create(dirname(figure_path), recursive = TRUE, showWarnings = FALSE)
grDevices::png(figure_path, width = 1600, height = 700, res = 130, type = "cairo")
graphics::par(mfrow = c(1, 2), mar = c(4.2, 5, 2.5, 1))
plot_panel("pseudo", "ng_pseudo_response_rcpp(x, w)",
           c("kestovane", "kestovane, sorted x", "order(x, method = \"radix\")", "Matrix", "dense R"))
plot_panel("solver", "solve_tridiag(a, b, c, d)",
           c("kestovane", "plain C++ loop", "LAPACK dgtsv", "Matrix"))
invisible(grDevices::dev.off())
say("wrote %s", figure_path)

# ---------------------------------------------------------------------------
# The tables

figures <- do.call(rbind, figures)
figures$met <- ifelse(is.na(figures$goal), "", ifelse(figures$value <= figures$goal, "met", "not met"))
goal_text <- function(prefix) ifelse(is.na(figures$goal), "", paste(prefix, format(figures$goal)))
medians <- do.call(rbind, medians)
format_value <- function(v) formatC(v, digits = 3, format = "fg", flag = "#")
format_seconds <- function(s) {
  ifelse(s >= 1, sprintf("%.3g s", s), ifelse(s >= 1e-3, sprintf("%.3g ms", s * 1e3),
                                              sprintf("%.3g µs", s * 1e6)))
}
spread <- ifelse(is.na(figures$low), "",
                 sprintf("%s–%s", format_value(figures$low), format_value(figures$high)))

# The shape table: one row per shape, the median ratio of each cell.
shape_table <- character()
if (has_pseudo_response) {
  cell_text <- function(measure, shape, weights, power) {
    format_value(shape_cells[[measure]][shape_cells$shape == shape & shape_cells$weights == weights &
                                        shape_cells$power == power])
  }
  table_of <- function(measure) {
    c("| x | against | 10^6 weighted | 10^6 unweighted | 10^7 weighted | 10^7 unweighted |",
      "|---|---|---:|---:|---:|---:|",
      vapply(seq_along(shape_names), function(k) {
        sprintf("| %s%s | %s | %s | %s | %s | %s |", shape_names[[k]],
                if (shape_names[[k]] %in% almost_sorted_shapes) " (almost in order)" else "",
                if (shape_names[[k]] %in% sorted_shapes) "solve_tridiag()" else "order()",
                cell_text(measure, k, "w", 6), cell_text(measure, k, "u", 6),
                cell_text(measure, k, "w", 7), cell_text(measure, k, "u", 7))
      }, character(1L)),
      "")
  }
  shape_table <- c(
    "Time of `ng_pseudo_response_rcpp(x, w)` by input shape (weights `runif(n, 0.5, 2)`,",
    "or none), as a ratio to `order(x, method = \"radix\")` for the shapes that need a",
    "sort and to `solve_tridiag()` of the same n for sorted input; median over rounds",
    "(21 at 10^6, 7 at 10^7), each cell in a fresh R process. As a working session",
    "sees it: a garbage collection before each call, no warm-up call, the call",
    "and its reference alternating:",
    "",
    table_of("session"),
    "The same cells, each sample after a garbage collection and one untimed",
    "call of the same candidate (as the figures above):",
    "",
    table_of("warm"))
}

git <- function(...) {
  out <- tryCatch(suppressWarnings(system2("git", c("-C", shQuote(repo), ...),
                                           stdout = TRUE, stderr = FALSE)),
                  error = function(e) character())
  if (length(out)) out[[1L]] else "unknown"
}
commit <- git("rev-parse", "--short", "HEAD")
dirty <- length(tryCatch(system2("git", c("-C", shQuote(repo), "status", "--porcelain",
                                          "--untracked-files=no", "--", ".", ":!bench", ":!man/figures"),
                                 stdout = TRUE, stderr = FALSE), error = function(e) character())) > 0
cpu <- tryCatch({
  model <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  sub("^model name\\s*:\\s*", "", model[[1L]])
}, error = function(e) "unknown CPU")

md <- c(
  "# kestovane benchmarks",
  "",
  sprintf("Run of %s UTC on %s (%d cores), %s, Matrix %s, commit %s%s.",
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), cpu, parallel::detectCores(),
          R.version.string, as.character(utils::packageVersion("Matrix")), commit,
          if (dirty) " with uncommitted changes" else ""),
  "Each ratio is the median over rounds of the ratio of two times measured side",
  "by side in the same R process (both candidates in every round, in random",
  "order, each sample after a garbage collection and one untimed call of the",
  "same candidate; a fresh R process for each set of candidates); \"middle",
  "half\" is the range of the middle 50 % of the rounds.",
  "Peak memory is VmHWM from /proc/self/status, reset before the call, in a",
  "fresh R process whose inputs already exist.",
  "",
  "| figure | measured | middle half | goal | |",
  "|---|---:|---:|---:|---|",
  sprintf("| %s | %s | %s | %s | %s |", figures$figure, format_value(figures$value), spread,
          goal_text("≤"), figures$met),
  "",
  shape_table,
  "The same ratios with glibc's malloc told to keep freed memory",
  "(`MALLOC_MMAP_THRESHOLD_`, `MALLOC_TRIM_THRESHOLD_`), so that no call faults",
  "in fresh pages; for comparison only, the goals apply to the default allocator:",
  "",
  "| figure | measured without page faults |",
  "|---|---:|",
  sprintf("| %s | %s |", sensitivity$figure, format_value(sensitivity$value)),
  "",
  "Median times per call in those runs (for scale only: absolute times depend on",
  "the machine and its load):",
  "",
  "| case | candidate | median time per call |",
  "|---|---|---:|",
  sprintf("| %s | %s | %s |", medians$case, medians$candidate, format_seconds(medians$seconds)),
  "",
  "Time against n, each candidate in a fresh R process (median of seven samples",
  "per point, three where one call takes over 10 ms; the dense R formulation",
  sprintf("holds two n-by-n matrices and stops at n = %d):", max(sweep$n[sweep$candidate == "dense R"])),
  "",
  "![time against n](../man/figures/benchmark.png)",
  "")
sweep_table <- stats::reshape(sweep, idvar = c("routine", "candidate"), timevar = "n",
                              direction = "wide")
md <- c(md,
        paste0("| routine | candidate | ", paste0("n = ", sizes, collapse = " | "), " |"),
        paste0("|---|---|", strrep("---:|", length(sizes))))
for (i in seq_len(nrow(sweep_table))) {
  cells <- unlist(sweep_table[i, paste0("seconds.", sizes)])
  md <- c(md, sprintf("| %s | %s | %s |",
                      if (sweep_table$routine[i] == "solver") "solve_tridiag" else "ng_pseudo_response_rcpp",
                      sweep_table$candidate[i],
                      paste(ifelse(is.na(cells), "", format_seconds(cells)), collapse = " | ")))
}
results_path <- file.path(bench_dir, "results.md")
writeLines(md, results_path)

cat("\n")
width <- max(nchar(figures$figure))
cat(sprintf("%-*s  %9s  %17s  %6s  %s\n", width, "figure", "measured", "middle half", "goal", ""))
cat(sprintf("%-*s  %9s  %17s  %6s  %s\n", width, figures$figure, format_value(figures$value),
            spread, goal_text("<="), figures$met), sep = "")
cat("\n")
if (length(shape_table)) cat(shape_table, sep = "\n")
say("%d of %d goals met; wrote %s (%.0f s)", sum(figures$met == "met"), sum(!is.na(figures$goal)),
    results_path, elapsed())
