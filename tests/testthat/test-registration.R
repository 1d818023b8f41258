# The contract between the R functions and the registered .Call routines:
# routines are found only under their registered names, with their exact
# argument counts, and each argument is converted to double from the last to
# the first.

# the routine objects that useDynLib(.registration = TRUE) puts in the namespace
routine <- function(name) getFromNamespace(name, "kestovane")

test_that("routines are registered under their names and argument counts", {
  expect_identical(routine("_kestovane_solve_tridiag")$numParameters, 4L)
  expect_identical(routine("_kestovane_ng_pseudo_response_rcpp")$numParameters, 2L)
  expect_identical(.Call("_kestovane_solve_tridiag", 1, c(2, 3), 1, c(3, 4),
                         PACKAGE = "kestovane"), c(1, 1))
  # dynamic lookup is off: the bare C++ name is not a routine
  expect_error(.Call("solve_tridiag", 1, 2, 1, 2, PACKAGE = "kestovane"),
               "not available for .Call() for package", fixed = TRUE)
  expect_error(.Call(routine("_kestovane_solve_tridiag"), 1, 2, 1),
               "Incorrect number of arguments (3), expecting 4", fixed = TRUE)
  expect_error(.Call(routine("_kestovane_ng_pseudo_response_rcpp"), 1:4),
               "Incorrect number of arguments (1), expecting 2", fixed = TRUE)
  expect_error(.Call("ng_pseudo_response_rcpp", 1:4, 1, PACKAGE = "kestovane"),
               "not available for .Call() for package", fixed = TRUE)
})

test_that("incompatible arguments are refused, naming the rightmost one", {
  cases <- data.frame(
    a = I(list("x", 1, NULL, list(1))),
    c = I(list(1, list(1), 1, "x")),
    type = c("character", "list", "NULL", "character")
  )
  for (i in seq_len(nrow(cases))) {
    err <- expect_error(solve_tridiag(cases$a[[i]], 1, cases$c[[i]], 1))
    expect_identical(conditionMessage(err), sprintf(
      "Not compatible with requested type: [type=%s; target=double].", cases$type[i]))
    expect_identical(class(err),
                     c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  }
})

test_that("complex arguments are coerced by R, with its warning", {
  expect_identical(solve_tridiag(1, c(2, 3), 1, c(3 + 0i, 4 + 0i)), c(1, 1))
  expect_warning(x <- solve_tridiag(1, c(2, 3), 1, c(3 + 1i, 4)), "imaginary parts")
  expect_identical(x, c(1, 1))
})

test_that("a warning turned into an error unwinds cleanly", {
  op <- options(warn = 2)
  on.exit(options(op))
  expect_error(solve_tridiag(numeric(), c(4, 4), 1, c(1, 1)),
               "(converted from warning) subscript out of bounds (index 0 >= vector size 0)",
               fixed = TRUE)
  options(op)
  expect_identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1))
})

test_that("failing calls leave nothing preserved behind", {
  big <- function() runif(1e6) # a fresh 8 MB vector on every call
  failing_calls <- list(
    function() solve_tridiag(big(), numeric(), big(), big()),
    function() solve_tridiag(big(), big(), "x", big()),
    function() {
      op <- options(warn = 2)
      on.exit(options(op))
      solve_tridiag(numeric(), big(), big(), big())
    },
    function() tryCatch(solve_tridiag(numeric(), big(), big(), big()),
                        warning = function(w) NULL),
    function() ng_pseudo_response_rcpp(numeric(), big()),
    function() ng_pseudo_response_rcpp(big(), "w"),
    function() {
      op <- options(warn = 2)
      on.exit(options(op))
      ng_pseudo_response_rcpp(big(), 1)
    },
    function() tryCatch(ng_pseudo_response_rcpp(big(), 1), warning = function(w) NULL)
  )
  # 20 calls that each kept one of their vectors would hold 20 of them
  kept <- 2.5 * as.numeric(object.size(big())) / 2^20
  for (i in seq_along(failing_calls)) {
    before <- held_mb()
    for (k in 1:20) try(failing_calls[[i]](), silent = TRUE)
    expect_lt(held_mb() - before, kept, label = paste("held by failing call", i))
  }
})
