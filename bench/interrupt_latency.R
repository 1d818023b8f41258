# How soon a long call ends once R is asked to stop it, at n = 5e7 for the
# pseudo-response (unsorted and sorted) and n = 2e8 for the solver (about
# 8 Gb of memory in all):
# - a limit set with setTimeLimit(elapsed = ...) at several points of the
#   call: milliseconds from the limit to the end of the call (R notices its
#   time limits late by itself, by some tens of milliseconds);
# - SIGINT (what Ctrl-C sends) from another process: milliseconds from the
#   signal to R's interrupt handler.
#   Rscript bench/interrupt_latency.R [LIBRARY]
# LIBRARY is where kestovane is installed (default: the usual library paths).
args <- commandArgs(trailingOnly = TRUE)
library(kestovane, lib.loc = if (length(args) > 0L) args[[1L]] else NULL)
has_kill <- .Platform$OS.type == "unix" && nzchar(Sys.which("kill"))

after_limit <- function(f, limit) {
  start <- Sys.time()
  outcome <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    f()
    "completed"
  }, error = function(e) "stopped", finally = setTimeLimit())
  c(outcome = outcome,
    ms = 1000 * (as.numeric(Sys.time() - start, units = "secs") - limit))
}
after_signal <- function(f, delay) {
  stamp <- tempfile()
  on.exit(unlink(stamp))
  system(sprintf("(sleep %.2f; date +%%s.%%N > %s; kill -INT %d) >/dev/null 2>&1 &",
                 delay, shQuote(stamp), Sys.getpid()))
  outcome <- tryCatch({
    f()
    "completed"
  }, interrupt = function(e) "interrupted")
  ended <- as.numeric(Sys.time())
  while (length(sent <- readLines(stamp, warn = FALSE)) == 0L) Sys.sleep(0.01)
  c(outcome = outcome, ms = 1000 * (ended - as.numeric(sent)))
}
report <- function(name, f, points) {
  alone <- system.time(f())[["elapsed"]]
  show <- function(what, results) {
    stopped <- results["outcome", ] != "completed"
    cat(sprintf("%s, %s at %s s: %s ms (%d of %d stopped the call)\n", name, what,
                paste(points[stopped], collapse = "/"),
                paste(sprintf("%.0f", as.numeric(results["ms", stopped])), collapse = " "),
                sum(stopped), length(points)))
  }
  cat(sprintf("%s: %.2f s uninterrupted\n", name, alone))
  show("time limit", sapply(points, function(p) after_limit(f, p)))
  if (has_kill) show("SIGINT", sapply(points, function(p) after_signal(f, p)))
}

set.seed(1)
n <- 5e7
x <- rnorm(n)
w <- runif(n)
report("pseudo-response, n = 5e7, unsorted", function() ng_pseudo_response_rcpp(x, w),
       c(0.25, 0.5, 1, 2, 3))
x <- sort(x)
report("pseudo-response, n = 5e7, sorted", function() ng_pseudo_response_rcpp(x, w),
       c(0.25, 0.5, 0.75, 1))
rm(x, w)
invisible(gc())
n <- 2e8
a <- runif(n)
b <- 4 + runif(n)
d <- rnorm(n)
report("solve_tridiag, n = 2e8", function() solve_tridiag(a, b, a, d), c(0.25, 0.5, 1, 2, 3))
