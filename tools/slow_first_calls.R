# Sourced as a test helper by tools/slow_first_calls.sh alone, never by the
# test command: each routine's first call on given inputs is made five times
# as slow as the call itself (it sleeps four times the call's duration after
# it), as a first call on memory that a machine touches for the first time
# can be. Tests that time calls must give the same verdict with it as
# without. The wrappers mask the package's functions in the tests'
# environment and, through run_r(), in the R processes the tests start.

# Identifies inputs by their lengths and a few of their elements: new inputs
# of the tests are drawn afresh, and reading all of a long input would
# itself take time.
input_key <- function(...) {
  paste(vapply(list(...), function(v) {
    at <- if (length(v) == 0) integer() else unique(round(seq(1, length(v), length.out = 16)))
    paste(length(v), paste(format(v[at], digits = 17), collapse = " "))
  }, ""), collapse = " | ")
}

slowed_on_first_call <- function(routine, ...) {
  key <- input_key(...)
  start <- proc.time()[["elapsed"]]
  value <- routine(...)
  seen <- getOption("kestovane.inputs_seen", character())
  if (!key %in% seen) {
    options(kestovane.inputs_seen = c(seen, key))
    Sys.sleep(4 * (proc.time()[["elapsed"]] - start))
  }
  value
}

ng_pseudo_response_rcpp <- function(x, w = numeric()) {
  slowed_on_first_call(kestovane::ng_pseudo_response_rcpp, x, w)
}

solve_tridiag <- function(a, b, c, d) {
  slowed_on_first_call(kestovane::solve_tridiag, a, b, c, d)
}

run_r_helpers <- c(run_r_helpers, "input_key", "slowed_on_first_call",
                   "ng_pseudo_response_rcpp", "solve_tridiag")
