# The benchmark suite: checks that the peers agree with kestovane, times
# kestovane against them side by side (bench/timing.R, a fresh process per set
# of candidates), measures peak memory (bench/memory.R, a fresh process per
# routine), times every candidate against n, and writes the tables
# (bench/results.md), the figure (man/figures/benchmark.png, where both the
# README and the documentation site find it) and the short table of
# README.md's performance section, between its lines <!-- performance:start -->
# and <!-- performance:end --> (bench/report.R), all from this one run. Run
# through bench/run.sh, or as
#   Rscript bench/bench.R LIBRARY REPOSITORY
# with kestovane installed in LIBRARY.
#
# Every figure is a ratio of two times measured in the same rounds: each round
# runs every candidate once, in a new random order, and the figure is the
# median over the rounds of the per-round ratio. A shared machine changes the
# absolute times from one minute to the next, but it slows both sides of a
# round alike. Every process that times or measures memory is pinned to one
# core (KESTOVANE_BENCH_CORE, by default the highest-numbered core this
# process may run on; "none" for no pinning), so that the scheduler moving
# it between cores does not enter the times.
#
# With KESTOVANE_BENCH_QUICK=1 (bench/run.sh --quick) the run stops at
# n = 10^7, takes fewer rounds, leaves out the warm variant of the shape table
# and the time against n (so the figure), writes bench/results-quick.md
# instead and leaves README.md alone. Beyond that, the scale table goes to
# n = 10^8, whose processes need about 7 GB of memory each; it is left out,
# with the reason printed, where less than that is available.
# KESTOVANE_BENCH_MAX_ROUNDS=N (common.R) caps the rounds of every figure, to
# try the suite itself; such a run says so wherever it writes.
# KESTOVANE_BENCH_REPORT_DATA=FILE.rds saves what the short table and the
# figure are made of, the list that bench/report.R takes, to FILE.rds.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2L)
library_dir <- normalizePath(args[[1L]])
repo <- normalizePath(args[[2L]])
# The revision measured, read now: the tree may change while the run lasts.
git <- function(...) {
  out <- tryCatch(suppressWarnings(system2("git", c("-C", shQuote(repo), ...),
                                           stdout = TRUE, stderr = FALSE)),
                  error = function(e) character())
  if (length(out)) out[[1L]] else "unknown"
}
commit <- git("rev-parse", "--short", "HEAD")
# (what the run writes, bench/, the figure and README.md, does not count)
dirty <- length(tryCatch(system2("git", c("-C", shQuote(repo), "status", "--porcelain",
                                          "--untracked-files=no", "--", ".", ":!bench", ":!README.md",
                                          ":!man/figures/benchmark.png"),
                                 stdout = TRUE, stderr = FALSE), error = function(e) character())) > 0
bench_dir <- file.path(repo, "bench")

started <- Sys.time()
say <- function(...) cat(sprintf(...), "\n", sep = "")
elapsed <- function() as.numeric(difftime(Sys.time(), started, units = "secs"))
stage <- function(what) say("[%4.0f s] %s", elapsed(), what)
stage("compiling the C++ peers")
source(file.path(bench_dir, "common.R"))
source(file.path(bench_dir, "report.R"))
load_peers()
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
# The core that every benchmark process is pinned to with taskset: the
# highest-numbered one this process may use, unless KESTOVANE_BENCH_CORE
# says which ("none": not pinned).
bench_core <- local({
  core <- Sys.getenv("KESTOVANE_BENCH_CORE")
  if (!nzchar(core)) {
    allowed <- sub("^Cpus_allowed_list:\\s*", "",
                   grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE))
    ends <- as.integer(sub("^.*-", "", strsplit(allowed, ",", fixed = TRUE)[[1L]]))
    core <- as.character(max(ends))
  }
  if (identical(core, "none")) {
    say("benchmark processes are not pinned to a core (KESTOVANE_BENCH_CORE=none)")
    ""
  } else if (!nzchar(Sys.which("taskset"))) {
    say("taskset is missing (util-linux): benchmark processes are not pinned to a core")
    ""
  } else {
    say("every benchmark process is pinned to core %s (taskset -c %s)", core, core)
    core
  }
})
# Runs an R script in a fresh process, pinned to the benchmark core.
run_rscript <- function(script, arguments, env = character(), stdout = "") {
  script <- shQuote(file.path(bench_dir, script))
  if (nzchar(bench_core)) {
    system2("taskset", c("-c", bench_core, shQuote(rscript), script, arguments), env = env, stdout = stdout)
  } else {
    system2(rscript, c(script, arguments), env = env, stdout = stdout)
  }
}
# Large blocks that glibc's malloc takes from the system with mmap are given
# back on free, and every call then faults in fresh pages. With these settings
# it keeps freed memory for the next call instead: no page faults.
no_page_faults <- c("MALLOC_MMAP_THRESHOLD_=1000000000", "MALLOC_TRIM_THRESHOLD_=4000000000")
run_set <- function(set, env = character()) {
  output <- tempfile(fileext = ".rds")
  status <- run_rscript("timing.R", c(shQuote(library_dir), set, shQuote(output)), env = env)
  if (status != 0L) stop("timing set ", set, " failed")
  readRDS(output)
}

# Every block over 128 KB mapped afresh, and so its pages faulted in, on
# every call: memory as a process that has not yet freed blocks of the size
# needed sees it.
fresh_memory <- "MALLOC_MMAP_THRESHOLD_=131072"
# MemAvailable from /proc/meminfo, in bytes.
memory_available <- function() {
  line <- grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}

figures <- list()
medians <- list()
# single medians for the README's short table (bench/report.R)
summary_ratios <- list()
record <- function(figure, ratios, goal, log10_scale = FALSE) {
  value <- if (log10_scale) log10(ratios) else ratios
  q <- stats::quantile(value, c(0.25, 0.5, 0.75), names = FALSE)
  figures[[length(figures) + 1L]] <<- data.frame(
    figure = figure, value = q[2L], low = q[1L], high = q[3L], goal = goal,
    rounds = length(ratios), stringsAsFactors = FALSE)
  say("  %-88s %.4g (middle half %.4g to %.4g; %s)", figure, q[2L], q[1L], q[3L],
      if (is.na(goal)) "no goal" else sprintf("goal <= %g", goal))
}
display_names <- c(kestovane = "kestovane", presorted = "kestovane", kept_sorted = "kestovane",
                   unweighted = "kestovane", sorted = "kestovane", plain_loop = "plain C++ loop",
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
summary_ratios$solver_dgtsv <- stats::median(ratio(fast, "kestovane", "dgtsv"))
slow <- run_set("solver_matrix")
record_times("solve_tridiag, n = 10^6", slow[, "Matrix", drop = FALSE])
record("solve_tridiag, n = 10^6: time / Matrix build and solve", ratio(slow, "kestovane", "Matrix"), 0.02)
summary_ratios$solver_matrix <- stats::median(ratio(slow, "kestovane", "Matrix"))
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
  summary_ratios$pseudo_matrix <- stats::median(ratio(slow, "kestovane", "Matrix"))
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
  summary_ratios$kept_sorted <- stats::median(ratio(presorted, "kept_sorted", "unsorted"))
  small <- run_set("pseudo_small")
  record_times("ng_pseudo_response_rcpp, n = 10, weighted", small)
  record("ng_pseudo_response_rcpp, n = 10: time per call / do-nothing call", ratio(small, "kestovane", "nothing"), 1.5)

  # Every input shape at 10^6 and 10^7, weighted and not: against order()
  # for the shapes that need a sort, against solve_tridiag() of the same n
  # for the sorted ones (the band solve is the floor there), and weighted
  # against unweighted. The two calls and the reference of a shape and n
  # are timed side by side in one process, twice: as a session sees it (a
  # garbage collection and no warm-up before each call, the calls
  # alternating), which the goals apply to, and with a warm-up call before
  # each sample, as the other figures (not in a quick run).
  stage("timing the pseudo-response by input shape")
  shape_powers <- 6:7
  shape_cells <- expand.grid(shape = seq_along(shape_names), weights = c("w", "u"),
                             power = shape_powers, stringsAsFactors = FALSE)
  shape_cells$session <- NA_real_
  shape_cells$warm <- NA_real_
  weighting <- expand.grid(shape = seq_along(shape_names), power = shape_powers)
  weighting$session <- NA_real_
  weighting$warm <- NA_real_
  for (i in seq_len(nrow(weighting))) {
    k <- weighting$shape[i]
    power <- weighting$power[i]
    times <- run_set(sprintf("shape_%d_%d", k, power))
    for (measure in c("session", "warm")) {
      if (is.null(times[[measure]])) next
      for (weights in c("w", "u")) {
        cell <- shape_cells$shape == k & shape_cells$weights == weights & shape_cells$power == power
        shape_cells[[measure]][cell] <- stats::median(
          ratio(times[[measure]], if (weights == "w") "weighted" else "unweighted", "reference"))
      }
      weighting[[measure]][i] <- stats::median(ratio(times[[measure]], "weighted", "unweighted"))
    }
  }
  shape_cells$kind <- shape_kinds[shape_names[shape_cells$shape]]
  weighting$kind <- shape_kinds[shape_names[weighting$shape]]
  describe <- function(cell) {
    sprintf("%s, %sn = 10^%d", shape_names[cell$shape],
            if (is.null(cell$weights)) "" else if (cell$weights == "w") "weighted, " else "unweighted, ",
            cell$power)
  }
  measure_text <- c(session = "gc and no warm-up", warm = "warm-up call before each")
  worst_figure <- function(cells, kinds, measure, what, against, goal) {
    cells <- cells[cells$kind %in% kinds, ]
    if (all(is.na(cells[[measure]]))) return(invisible())
    cell <- cells[which.max(cells[[measure]]), ]
    figures[[length(figures) + 1L]] <<- data.frame(
      figure = sprintf("ng_pseudo_response_rcpp, %s, n = 10^6 and 10^7, %s: worst %s (%s)",
                       what, measure_text[[measure]], against, describe(cell)),
      value = cell[[measure]], low = NA_real_, high = NA_real_, goal = goal, rounds = NA_integer_,
      stringsAsFactors = FALSE)
    say("  worst %s, %s: %.3f (%s)", what, measure, cell[[measure]], describe(cell))
  }
  order_text <- "time / order(x, method = \"radix\")"
  for (measure in c("session", "warm")) {
    # the goals apply to the session-like figures
    goal <- function(value) if (measure == "session") value else NA_real_
    worst_figure(shape_cells, c("distinct", "almost"), measure,
                 "unsorted shapes with distinct abscissae (table below), weighted and unweighted",
                 order_text, goal(0.80))
    worst_figure(shape_cells, "tied", measure,
                 "shapes whose every value is tied (table below), weighted and unweighted",
                 order_text, goal(1.00))
    worst_figure(shape_cells, "almost", measure,
                 "input almost in order (the shapes so marked below), weighted and unweighted",
                 order_text, goal(0.70))
    worst_figure(shape_cells, "sorted", measure, "sorted input, weighted and unweighted",
                 "time / solve_tridiag() of the same n", goal(1.00))
    worst_figure(shape_cells, "few ties", measure,
                 "uniform shapes with runif()'s few ties, weighted and unweighted",
                 order_text, NA_real_)
    worst_figure(weighting, unique(shape_kinds), measure, "every shape",
                 "time weighted / time unweighted", goal(1.10))
  }

  # many series on every core against one (bench/throughput.R); no goal,
  # and the one process not pinned to a core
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

memory_figure <- function(routine, n = 10000000) {
  out <- run_rscript("memory.R", c(shQuote(library_dir), routine[[1L]], format(n, scientific = FALSE),
                                   routine[-1L]), stdout = TRUE)
  as.numeric(utils::tail(out, 1L))
}
# (on unsorted input: the scale table, below)
stage("measuring peak memory at n = 10^7")
memory <- list(
  if (has_pseudo_response)
    list("ng_pseudo_response_rcpp, sorted x, weighted: peak resident memory beyond the inputs at n = 10^7, result included (bytes per observation)",
         c("ng_pseudo_response_rcpp", "sorted"), 17, "sorted_bytes"),
  list("solve_tridiag, peak resident memory beyond the inputs at n = 10^7, result included (bytes per row)",
       "solve_tridiag", 17, "solver_bytes"))
for (m in memory) {
  if (is.null(m)) next
  bytes <- memory_figure(m[[2L]])
  summary_ratios[[m[[4L]]]] <- bytes
  figures[[length(figures) + 1L]] <- data.frame(
    figure = m[[1L]], value = bytes, low = NA_real_, high = NA_real_, goal = m[[3L]],
    rounds = 1L, stringsAsFactors = FALSE)
  say("  %-78s %.2f (goal <= %g)", m[[1L]], bytes, m[[3L]])
}

# ---------------------------------------------------------------------------
# The scale table: normal x, weighted, at 10^6, 10^7 and 10^8, warm, with
# memory mapped afresh, and as the first call of a fresh process; and peak
# memory at each n

# Seconds of the first call of each candidate, each in a fresh process
# (bench/first_call.R), the two candidates' processes alternating: one row
# per round.
first_call_times <- function(n, rounds) {
  times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("kestovane", "order")))
  for (r in seq_len(rounds)) {
    for (candidate in if (r %% 2L == 1L) colnames(times) else rev(colnames(times))) {
      out <- run_rscript("first_call.R", c(shQuote(library_dir), candidate, format(n, scientific = FALSE)),
                         stdout = TRUE)
      if (!is.null(attr(out, "status"))) stop("bench/first_call.R failed for ", candidate, " at n = ", n)
      times[r, candidate] <- as.numeric(utils::tail(out, 1L))
    }
  }
  times
}
scale_rows <- list()
warm_goal <- function(power) if (power == 8L) 1.00 else 0.70
scale_row <- function(power) {
  n <- 10^power
  label <- sprintf("ng_pseudo_response_rcpp, n = 10^%d, normal x, weighted", power)
  stage(sprintf("scale table, n = 10^%d: warm", power))
  warm <- run_set(sprintf("scale_%d", power))
  stage(sprintf("scale table, n = 10^%d: memory mapped afresh (%s)", power, fresh_memory))
  fresh <- run_set(sprintf("scale_%d_fresh", power), fresh_memory)
  stage(sprintf("scale table, n = 10^%d: first calls in fresh processes", power))
  # (a process at 10^6 takes well under a second: more rounds there, where
  # the first call is shortest and varies most)
  first <- first_call_times(n, switch(as.character(power), "6" = rounds_of(9L, 5L),
                                      "7" = rounds_of(5L, 3L), rounds_of(3L)))
  stage(sprintf("scale table, n = 10^%d: peak memory", power))
  bytes <- memory_figure("ng_pseudo_response_rcpp", n)
  record_times(sprintf("%s, warm (scale table)", label), warm[, c("kestovane", "order")])
  record_times(sprintf("%s, memory mapped afresh (scale table)", label), fresh)
  record_times(sprintf("%s, first call in a fresh process (scale table)", label), first)
  order_text <- "time / order(x, method = \"radix\")"
  # Fresh memory and a fresh process should cost the call no more than they
  # cost order(): their ratios within 0.05 of the warm one.
  warm_ratio <- stats::median(ratio(warm, "kestovane", "order"))
  record(sprintf("%s, warm: %s", label, order_text), ratio(warm, "kestovane", "order"),
         warm_goal(power))
  record(sprintf("%s, memory mapped afresh (%s): %s", label, fresh_memory, order_text),
         ratio(fresh, "kestovane", "order"), warm_ratio + 0.05)
  record(sprintf("%s: first call in a fresh process / order()'s first call in another", label),
         ratio(first, "kestovane", "order"), warm_ratio + 0.05)
  growth <- NA_real_
  if ("n6" %in% colnames(warm)) {
    growth_ratios <- ratio(warm, "kestovane", "n6") / 10^(power - 6L)
    growth <- stats::median(growth_ratios)
    record(sprintf("ng_pseudo_response_rcpp, normal x, weighted, warm: time per observation at n = 10^%d / at n = 10^6",
                   power), growth_ratios, if (power == 8L) 1.3 else NA_real_)
  }
  memory_text <- sprintf("%s: peak resident memory beyond the inputs, result included (bytes per observation)", label)
  figures[[length(figures) + 1L]] <<- data.frame(
    figure = memory_text, value = bytes, low = NA_real_, high = NA_real_, goal = 24,
    rounds = 1L, stringsAsFactors = FALSE)
  say("  %-88s %.2f (goal <= 24)", memory_text, bytes)
  peak <- max(attr(warm, "peak_bytes"), attr(fresh, "peak_bytes"))
  say("  largest resident size of the timing processes at n = 10^%d: %.2f GB", power, peak / 1e9)
  record_times(sprintf("ng_pseudo_response_rcpp, n = 10^%d, normal x, unweighted, warm (scale table)", power),
               warm[, "unweighted", drop = FALSE])
  record_times(sprintf("ng_pseudo_response_rcpp, n = 10^%d, sorted x, weighted, warm (scale table)", power),
               warm[, "sorted", drop = FALSE])
  ns_of <- function(candidate) stats::median(warm[, candidate]) / n * 1e9
  scale_rows[[length(scale_rows) + 1L]] <<- data.frame(
    power = power, call_ns = ns_of("kestovane"), order_ns = ns_of("order"),
    unweighted_ns = ns_of("unweighted"), sorted_ns = ns_of("sorted"),
    warm = stats::median(ratio(warm, "kestovane", "order")),
    unweighted = stats::median(ratio(warm, "unweighted", "order")),
    sorted = stats::median(ratio(warm, "sorted", "order")),
    fresh = stats::median(ratio(fresh, "kestovane", "order")),
    first = stats::median(ratio(first, "kestovane", "order")),
    growth = growth, bytes = bytes, peak = peak, rounds = nrow(warm), first_rounds = nrow(first),
    skipped = "", stringsAsFactors = FALSE)
}
if (has_pseudo_response) for (power in 6:7) scale_row(power)

# ---------------------------------------------------------------------------
# Time against n, each candidate in a fresh process: the figure's lines and
# a table

sweep <- NULL
if (quick) {
  say("a quick run leaves out the time against n and the figure")
} else {
  stage("timing against n")
  sweep <- list()
  for (candidate in seq_along(sweep_candidates)) {
    if (startsWith(sweep_candidates[[candidate]]$name, "kestovane") &&
        sweep_candidates[[candidate]]$routine == "pseudo" && !has_pseudo_response) next
    sweep[[length(sweep) + 1L]] <- run_set(paste0("sweep_", candidate))
  }
  sizes <- sweep_sizes
  sweep <- do.call(rbind, sweep)
}

# ---------------------------------------------------------------------------
# The scale table at 10^8, last: the largest processes of the run

if (has_pseudo_response) {
  needed <- 7e9
  skipped <- if (quick) "a quick run stops at n = 10^7" else {
    available <- memory_available()
    if (available < needed) {
      sprintf("%.1f GB of memory available (MemAvailable), about %.0f GB needed", available / 1e9, needed / 1e9)
    } else ""
  }
  if (nzchar(skipped)) {
    say("scale table, n = 10^8 left out: %s", skipped)
    scale_rows[[length(scale_rows) + 1L]] <- data.frame(
      power = 8L, call_ns = NA_real_, order_ns = NA_real_, unweighted_ns = NA_real_,
      sorted_ns = NA_real_, warm = NA_real_, unweighted = NA_real_, sorted = NA_real_,
      fresh = NA_real_, first = NA_real_, growth = NA_real_, bytes = NA_real_, peak = NA_real_,
      rounds = NA_integer_, first_rounds = NA_integer_, skipped = skipped, stringsAsFactors = FALSE)
  } else {
    stage(sprintf("scale table, n = 10^8: each process needs about %.0f GB of memory (%.1f GB available)",
                  needed / 1e9, memory_available() / 1e9))
    scale_row(8L)
  }
  scale_rows <- do.call(rbind, scale_rows)
}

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

# The scale table: one row per n.
scale_table <- character()
if (has_pseudo_response) {
  cell_of <- function(value, goal = NA_real_) {
    ifelse(is.na(value), "", paste0(format_value(value),
                                    ifelse(!is.na(goal) & value > goal, " (not met)", "")))
  }
  scale_lines <- vapply(seq_len(nrow(scale_rows)), function(i) {
    row <- scale_rows[i, ]
    if (nzchar(row$skipped)) {
      return(sprintf("| 10^%d | left out: %s | | | | | | |", row$power, row$skipped))
    }
    sprintf("| 10^%d | %s | %s | %s | %s | %s | %s | %s |", row$power, format_value(row$call_ns),
            format_value(row$order_ns), cell_of(row$warm, warm_goal(row$power)),
            cell_of(row$fresh, row$warm + 0.05), cell_of(row$first, row$warm + 0.05), cell_of(row$growth, if (row$power == 8L) 1.3 else NA_real_),
            cell_of(row$bytes, 24))
  }, character(1L))
  measured <- scale_rows[!nzchar(scale_rows$skipped), ]
  scale_table <- c(
    "`ng_pseudo_response_rcpp(x, w)` as n grows: normal x, weights `runif(n, 0.5, 2)`,",
    "against `order(x, method = \"radix\")`, every process pinned to one core. Warm:",
    "the two calls alternating in one process, a garbage collection and an untimed",
    "call of the same candidate before each sample (time per observation from the",
    "same rounds). Memory mapped afresh: the same in a process run with",
    sprintf("`%s`, in which every block over 128 KB is mapped", fresh_memory),
    "anew, and its pages faulted in, on every call, for both candidates. First",
    "call: the call's first call in a fresh R process (kestovane loaded, the data",
    "made, both candidates called once on 100 observations) against order()'s",
    "first call in another, the two processes alternating. Growth: the call's time",
    "per observation at n against that of ten calls at 10^6 in the same rounds of",
    "the warm process. Bytes: peak resident memory beyond the inputs, result",
    sprintf("included, in a fresh process. Medians over rounds: %s.",
            paste(sprintf("%d warm and fresh and %d first calls at 10^%d", measured$rounds,
                          measured$first_rounds, measured$power), collapse = ", ")),
    "",
    "| n | call, ns per observation (warm) | order(), ns per observation (warm) | warm: call / order() | memory mapped afresh: call / order() | first call: call / order() | growth: time per observation / at 10^6 | bytes per observation |",
    "|---|---:|---:|---:|---:|---:|---:|---:|",
    "| goal | | | ≤ 0.70; ≤ 1.0 at 10^8 | ≤ warm + 0.05 | ≤ warm + 0.05 | ≤ 1.3 at 10^8 | ≤ 24 |",
    scale_lines,
    "",
    "In the same warm rounds, the call without weights and the call on the same x",
    "sorted (weighted), against order() on x in random order; no goals:",
    "",
    "| n | weighted, ns per observation | unweighted, ns per observation | sorted x, ns per observation | order(), ns per observation | weighted / order() | unweighted / order() | sorted x / order() |",
    "|---|---:|---:|---:|---:|---:|---:|---:|",
    vapply(seq_len(nrow(scale_rows)), function(i) {
      row <- scale_rows[i, ]
      if (nzchar(row$skipped)) return(sprintf("| 10^%d | left out: %s | | | | | | |", row$power, row$skipped))
      sprintf("| 10^%d | %s | %s | %s | %s | %s | %s | %s |", row$power, format_value(row$call_ns),
              format_value(row$unweighted_ns), format_value(row$sorted_ns), format_value(row$order_ns),
              format_value(row$warm), format_value(row$unweighted), format_value(row$sorted))
    }, character(1L)),
    "")
}

# The shape table: one row per shape, the median ratio of each cell.
kind_text <- c(distinct = "distinct", "few ties" = "a few ties", tied = "all tied",
               almost = "distinct, almost in order", sorted = "distinct, sorted")
shape_table <- character()
if (has_pseudo_response) {
  cell_text <- function(measure, shape, weights, power) {
    format_value(shape_cells[[measure]][shape_cells$shape == shape & shape_cells$weights == weights &
                                        shape_cells$power == power])
  }
  weighting_text <- function(measure, shape, power) {
    format_value(weighting[[measure]][weighting$shape == shape & weighting$power == power])
  }
  table_of <- function(measure) {
    c("| x | abscissae | against | 10^6 weighted | 10^6 unweighted | 10^6 weighted / unweighted | 10^7 weighted | 10^7 unweighted | 10^7 weighted / unweighted |",
      "|---|---|---|---:|---:|---:|---:|---:|---:|",
      vapply(seq_along(shape_names), function(k) {
        sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", shape_names[[k]],
                kind_text[[shape_kinds[[k]]]],
                if (shape_names[[k]] %in% sorted_shapes) "solve_tridiag()" else "order()",
                cell_text(measure, k, "w", 6), cell_text(measure, k, "u", 6), weighting_text(measure, k, 6),
                cell_text(measure, k, "w", 7), cell_text(measure, k, "u", 7), weighting_text(measure, k, 7))
      }, character(1L)),
      "")
  }
  shape_table <- c(
    "Time of `ng_pseudo_response_rcpp(x, w)` by input shape (weights `runif(n, 0.5, 2)`,",
    "or none), as a ratio to `order(x, method = \"radix\")` for the shapes that need a",
    "sort and to `solve_tridiag()` of the same n for sorted input, and the time",
    "weighted over the time unweighted; median over rounds",
    sprintf("(%d at 10^6, %d at 10^7); the two calls and the reference of each shape and n",
            rounds_of(21L, 7L), rounds_of(7L, 3L)),
    "side by side in a fresh R process pinned to one core. The goals: at most 0.80",
    "for unsorted shapes with distinct abscissae (\"distinct\", \"almost in order\"),",
    "1.0 for shapes whose every value is tied, 0.70 for input almost in order, 1.0",
    "for sorted input, and 1.10 weighted over unweighted; the two uniform shapes",
    "with runif()'s few ties have none. As a working session sees it: a garbage",
    "collection before each call, no warm-up call, the calls alternating:",
    "",
    table_of("session"),
    if (!quick) c(
      "The same cells, each sample after a garbage collection and one untimed",
      "call of the same candidate (as the figures above):",
      "",
      table_of("warm")))
}

cpu <- tryCatch({
  model <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  sub("^model name\\s*:\\s*", "", model[[1L]])
}, error = function(e) "unknown CPU")

# What the README's short table and the figure are made of (bench/report.R).
report_run <- NULL
if (has_pseudo_response) {
  report_run <- list(
    commit = commit, dirty = dirty, date = format(Sys.time(), "%Y-%m-%d", tz = "UTC"), cpu = cpu,
    cores = parallel::detectCores(), max_rounds = max_rounds,
    scale = cbind(scale_rows, weighted = scale_rows$warm),
    shapes = data.frame(shape = shape_names[shape_cells$shape], kind = shape_cells$kind,
                        weights = shape_cells$weights, power = shape_cells$power,
                        session = shape_cells$session, stringsAsFactors = FALSE),
    sweep = sweep, ratios = summary_ratios)
}
# (KESTOVANE_BENCH_REPORT_DATA=FILE.rds keeps it, to draw them again from it)
if (!is.null(report_run) && nzchar(Sys.getenv("KESTOVANE_BENCH_REPORT_DATA"))) {
  saveRDS(report_run, Sys.getenv("KESTOVANE_BENCH_REPORT_DATA"))
}
figure_path <- file.path(repo, "man", "figures", "benchmark.png")
dir.create(dirname(figure_path), recursive = TRUE, showWarnings = FALSE)
figure_written <- FALSE
if (!is.null(report_run) && !is.null(sweep)) {
  write_benchmark_figure(report_run, figure_path)
  figure_written <- TRUE
  say("wrote %s", figure_path)
}

md <- c(
  "# kestovane benchmarks",
  "",
  sprintf("%s of %s UTC on %s (%d cores), %s, Matrix %s, commit %s%s; %s; %.0f minutes.",
          if (!is.na(max_rounds)) sprintf("%s with at most %d rounds per figure (KESTOVANE_BENCH_MAX_ROUNDS; not the figures to publish)",
                                          if (quick) "Quick run" else "Run", max_rounds) else
          if (quick) "Quick run (fewer rounds, up to n = 10^7; not the figures to publish)" else "Run",
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), cpu, parallel::detectCores(),
          R.version.string, as.character(utils::packageVersion("Matrix")), commit,
          if (dirty) " with uncommitted changes" else "",
          if (nzchar(bench_core)) sprintf("benchmark processes pinned to core %s", bench_core) else
            "benchmark processes not pinned to a core", elapsed() / 60),
  "Each ratio is the median over rounds of the ratio of two times measured side",
  "by side in the same R process (both candidates in every round, in random",
  "order, each sample after a garbage collection and one untimed call of the",
  "same candidate; a fresh R process for each set of candidates); \"middle",
  "half\" is the range of the middle 50 % of the rounds.",
  "Peak memory is VmHWM from /proc/self/status, reset before the call, in a",
  "fresh R process whose inputs already exist.",
  "",
  if (!is.null(report_run)) c(
    if (quick) "The short table of README.md's performance section, from this run (a quick run does not write it there):" else
      "The short table of README.md's performance section and the figure, as this run wrote them there:",
    "",
    performance_section(report_run, figure = if (figure_written) "../man/figures/benchmark.png" else NULL),
    "",
    "Every figure of the run:",
    ""),
  "| figure | measured | middle half | goal | |",
  "|---|---:|---:|---:|---|",
  sprintf("| %s | %s | %s | %s | %s |", figures$figure, format_value(figures$value), spread,
          goal_text("≤"), figures$met),
  "",
  scale_table,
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
  "")
if (!is.null(sweep)) {
  md <- c(md,
    "Time against n, each candidate in a fresh R process (median of seven samples",
    "per point, three where one call takes over 10 ms). The pseudo-response on",
    "normal x and order() go to 10^7 (the figure's lines take these times from",
    "10^3 on, and those of the scale table's warm rounds at 10^8), the others to",
    sprintf("10^6 but for the dense R formulation, which holds two n-by-n matrices and stops at n = %d:",
            max(sweep$n[sweep$candidate == "dense R"])),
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
}
# a quick run keeps the published figures
results_path <- file.path(bench_dir, if (quick) "results-quick.md" else "results.md")
writeLines(md, results_path)
if (!quick && !is.null(report_run)) {
  readme <- file.path(repo, "README.md")
  if (replace_between_markers(readme, performance_section(report_run))) {
    say("wrote the short table of the performance section of %s", readme)
  } else {
    say("%s has no lines <!-- performance:start --> and <!-- performance:end -->: its table is left as it was", readme)
  }
}

cat("\n")
width <- max(nchar(figures$figure))
cat(sprintf("%-*s  %9s  %17s  %6s  %s\n", width, "figure", "measured", "middle half", "goal", ""))
cat(sprintf("%-*s  %9s  %17s  %6s  %s\n", width, figures$figure, format_value(figures$value),
            spread, goal_text("<="), figures$met), sep = "")
cat("\n")
if (length(scale_table)) cat(scale_table, sep = "\n")
if (length(shape_table)) cat(shape_table, sep = "\n")
say("%d of %d goals met; wrote %s (%.0f s)", sum(figures$met == "met"), sum(!is.na(figures$goal)),
    results_path, elapsed())
