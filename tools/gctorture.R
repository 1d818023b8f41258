# A small core of calls of each routine, each run with gctorture(TRUE): the
# garbage collector then runs at every allocation, so an R object that the
# compiled code leaves unprotected is collected and reused at once. Each call's
# value, error message and warnings are checked against what is expected,
# worked out beforehand without torture.
#
#   Rscript tools/gctorture.R LIB
#
# LIB is the library holding the kestovane to test. Prints one summary line
# and exits non-zero on any failure.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript tools/gctorture.R LIB")
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(kestovane))
source("tests/testthat/helper-reference.R")

not_compatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", type)
}
oob <- out_of_bounds_message

# Each case: `call`, run under torture, and what it must give: `value` (with
# the warnings attached as by with_warnings()) or `error`, an exact message.
case <- function(label, call, value = NULL, error = NULL) {
  list(label = label, call = call, value = value, error = error)
}
warned <- function(value, ...) { attr(value, "warnings") <- c(...); value }
quietly <- function(value) warned(value, character())

set.seed(1)
a200 <- rnorm(199); b200 <- rnorm(200) + 4; c200 <- rnorm(199); d200 <- rnorm(200)

cases <- list(
  case("solver, known system",
       function() solve_tridiag(c(1, 1), c(4, 4, 4), c(1, 1), c(5, 6, 5)),
       value = quietly(c(1, 1, 1))),
  case("solver, coerced integer, logical and raw arguments",
       function() solve_tridiag(c(1L, 1L), c(4L, 4L, 4L), c(TRUE, TRUE), as.raw(c(5, 6, 5))),
       value = quietly(c(1, 1, 1))),
  case("solver, complex argument with a coercion warning",
       function() solve_tridiag(1, c(2, 3), 1, c(3 + 1i, 4)),
       value = warned(c(1, 1), "imaginary parts discarded in coercion")),
  case("solver, order 200",
       function() solve_tridiag(a200, b200, c200, d200),
       value = thomas_reference(a200, b200, c200, d200)),
  case("solver, short vectors warn and read NA",
       function() solve_tridiag(numeric(), rep(4, 4), rep(1, 3), rep(1, 4)),
       value = thomas_reference(numeric(), rep(4, 4), rep(1, 3), rep(1, 4))),
  case("solver, short right-hand side of order 30",
       function() solve_tridiag(a200[1:29], b200[1:30], c200[1:29], d200[1:28]),
       value = thomas_reference(a200[1:29], b200[1:30], c200[1:29], d200[1:28])),
  case("solver, character argument",
       function() solve_tridiag("x", 1, 1, 1), error = not_compatible("character")),
  case("solver, list and NULL arguments: the rightmost is named",
       function() solve_tridiag(list(1), 1, NULL, 1), error = not_compatible("NULL")),
  case("solver, empty diagonal",
       function() solve_tridiag(1, numeric(), 1, 1),
       error = "b must have at least one element"),
  case("solver, warning turned into an error",
       function() {
         op <- options(warn = 2)
         on.exit(options(op))
         solve_tridiag(numeric(), c(4, 4), 1, c(1, 1))
       },
       error = paste("(converted from warning)", oob(0, 0))),
  case("solver, a handler leaves the call at its warning",
       function() tryCatch(solve_tridiag(1, rep(4, 3), 1, rep(1, 3)),
                           warning = function(w) conditionMessage(w)),
       value = quietly(oob(1, 1)))
)

x5 <- c(3, 1, 2, 5, 4); w5 <- c(1, 2, 1, 2, 1)
x100 <- c(round(rnorm(50), 1), runif(50)); w100 <- runif(100, 0.5, 2)
reference <- function(x, w = numeric()) {
  expected <- pseudo_response_reference(x, w)
  attr(expected, "gamma") <- NULL
  expected
}
cases <- c(cases, list(
  case("pseudo-response, unit weights",
       function() ng_pseudo_response_rcpp(c(0, 1, 2, 3), numeric()),
       value = reference(c(0, 1, 2, 3))),
  case("pseudo-response, unsorted with weights",
       function() ng_pseudo_response_rcpp(x5, w5), value = reference(x5, w5)),
  case("pseudo-response, integer abscissae and logical weights",
       function() ng_pseudo_response_rcpp(c(3L, 0L, 2L, 1L), rep(TRUE, 4)),
       value = reference(c(3, 0, 2, 1), rep(1, 4))),
  case("pseudo-response, 100 observations with ties",
       function() ng_pseudo_response_rcpp(x100, w100), value = reference(x100, w100)),
  case("pseudo-response, three observations",
       function() ng_pseudo_response_rcpp(c(0, 1, 3), numeric()),
       value = reference(c(0, 1, 3))),
  case("pseudo-response, short weights warn",
       function() ng_pseudo_response_rcpp(x5, c(1, 2)), value = reference(x5, c(1, 2))),
  case("pseudo-response, no observations",
       function() ng_pseudo_response_rcpp(numeric(), numeric()),
       error = "upper value must be greater than lower value"),
  case("pseudo-response, character weights",
       function() ng_pseudo_response_rcpp(1:5, letters[1:5]),
       error = not_compatible("character")),
  case("pseudo-response, list abscissae",
       function() ng_pseudo_response_rcpp(as.list(1:5), numeric()),
       error = not_compatible("list")),
  case("pseudo-response, warning turned into an error",
       function() {
         op <- options(warn = 2)
         on.exit(options(op))
         ng_pseudo_response_rcpp(x5, c(1, 2))
       },
       error = paste("(converted from warning)", oob(2, 2))),
  case("pseudo-response, a handler leaves the call at its warning",
       function() tryCatch(ng_pseudo_response_rcpp(x5, c(1, 2)),
                           warning = function(w) conditionMessage(w)),
       value = quietly(oob(2, 2)))
))
# R's own errors on entering the random-number scope (a malformed
# .Random.seed) and on leaving it (a locked one), with the result to free.
in_seed_state <- function(state, call) {
  function() {
    env <- globalenv()
    old <- get0(".Random.seed", envir = env, inherits = FALSE)
    on.exit({
      if (bindingIsLocked(".Random.seed", env)) unlockBinding(".Random.seed", env)
      if (is.null(old)) rm(".Random.seed", envir = env) else assign(".Random.seed", old, envir = env)
    })
    if (state == "locked") {
      set.seed(1)
      lockBinding(".Random.seed", env)
    } else {
      assign(".Random.seed", c(10403L, 1L), envir = env)
    }
    call()
  }
}
locked_seed <- "cannot change value of locked binding for '.Random.seed'"
cases <- c(cases, list(
  case("solver, locked .Random.seed",
       in_seed_state("locked", function() solve_tridiag(a200, b200, c200, d200)),
       error = locked_seed),
  case("pseudo-response, locked .Random.seed",
       in_seed_state("locked", function() ng_pseudo_response_rcpp(x100, w100)),
       error = locked_seed),
  case("pseudo-response, locked .Random.seed after a C++ error",
       in_seed_state("locked", function() ng_pseudo_response_rcpp(c(1, 2), numeric())),
       error = locked_seed),
  case("solver, malformed .Random.seed",
       in_seed_state("malformed", function() solve_tridiag(a200, b200, c200, d200)),
       error = "'.Random.seed' has wrong length")
))

# One and two observations are errors; their messages are not pinned here.
for (n in 1:2) {
  cases[[length(cases) + 1]] <- case(
    sprintf("pseudo-response, %d observation(s)", n),
    local({ n <- n; function() ng_pseudo_response_rcpp(seq_len(n) + 0, numeric()) }),
    error = NA)
}

# Warnings are collected only where a value is expected: a calling handler
# would keep options(warn = 2) from turning them into errors.
run_tortured <- function(call, collect_warnings) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(list(value = if (collect_warnings) with_warnings(call()) else call()),
           error = function(e) list(error = e))
}

failures <- 0
for (cs in cases) {
  got <- run_tortured(cs$call, is.null(cs$error))
  ok <- if (!is.null(cs$error)) {
    !is.null(got$error) &&
      (identical(cs$error, NA) || identical(conditionMessage(got$error), cs$error))
  } else {
    is.null(got$error) && identical(got$value, cs$value, num.eq = FALSE)
  }
  if (!ok) {
    failures <- failures + 1
    cat("FAILED:", cs$label, "\n")
    if (!is.null(got$error)) cat("  error:", conditionMessage(got$error), "\n")
    else str(got$value)
  }
}
# The process is still sound afterwards.
after <- solve_tridiag(1, c(2, 3), 1, c(3, 4))
if (!identical(after, c(1, 1))) {
  failures <- failures + 1
  cat("FAILED: a plain call after the tortured ones\n")
}
cat(sprintf("gctorture: %d cases, %d failed\n", length(cases), failures))
quit(status = if (failures > 0) 1 else 0)
