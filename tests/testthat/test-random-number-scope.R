# Every call enters and leaves R's random-number state, as Rcpp functions do,
# though no random number is drawn: entering reads .Random.seed and leaving
# writes it back, and either can fail with R's own error. The call must then
# free what it holds (its result, at the least) before the error goes on.

# Runs `code` with .Random.seed in the given state, then puts the caller's
# seed back.
with_seed_state <- function(state, code) {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had_seed) get(".Random.seed", envir = env)
  on.exit({
    if (bindingIsLocked(".Random.seed", env)) unlockBinding(".Random.seed", env)
    if (had_seed) assign(".Random.seed", saved, envir = env)
    else rm(".Random.seed", envir = env)
  })
  switch(state,
    locked = {
      set.seed(1)
      lockBinding(".Random.seed", env)
    },
    malformed = assign(".Random.seed", c(10403L, 1L), envir = env))
  code
}

test_that("an R error on entering or leaving the scope frees the call's memory", {
  n <- 1e6
  x <- runif(n)
  result_mb <- 8 * n / 2^20 # what each failed call would leave held
  calls <- list(
    pseudo_response = function() ng_pseudo_response_rcpp(x),
    pseudo_response_weighted = function() ng_pseudo_response_rcpp(x, x + 1),
    solver = function() solve_tridiag(x, x + 4, x, x)
  )
  states <- c(locked = "cannot change value of locked binding for '.Random.seed'",
              malformed = "'.Random.seed' has wrong length")
  grid <- expand.grid(call = names(calls), state = names(states), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(grid))) {
    label <- paste(grid$call[i], "with .Random.seed", grid$state[i])
    with_seed_state(grid$state[i], {
      failed <- function() tryCatch(calls[[grid$call[i]]](), error = identity)
      failed() # R's first error handling allocates for good
      before <- held_mb()
      errors <- replicate(20, failed(), simplify = FALSE)
      held <- held_mb() - before
    })
    for (err in errors) {
      expect_identical(conditionMessage(err), states[[grid$state[i]]], label = label)
      expect_false(inherits(err, "C++Error"), label = label)
    }
    expect_lt(held, result_mb, label = paste("Mb held after 20 calls of", label))
    # the scope was left: the next call works and writes the seed again
    expect_identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1), label = label)
  }
})

test_that("an R error on leaving replaces the call's own failure", {
  # The call fails first (too few observations, or a warning turned into an
  # error), then leaving the scope fails too: R's error is the one that
  # reaches the caller, and nothing of the first stays behind.
  failing_calls <- list(
    cpp_error = function() ng_pseudo_response_rcpp(c(1, 2)),
    r_error = function() {
      op <- options(warn = 2)
      on.exit(options(op))
      ng_pseudo_response_rcpp(runif(1e5), 1)
    }
  )
  for (name in names(failing_calls)) {
    err <- with_seed_state("locked", tryCatch(failing_calls[[name]](), error = identity))
    expect_identical(conditionMessage(err),
                     "cannot change value of locked binding for '.Random.seed'", label = name)
  }
  expect_identical(ng_pseudo_response_rcpp(c(0, 1, 2)), c(1.5, 0, -1.5))
})

test_that("a call draws no random number", {
  set.seed(3)
  x <- runif(100)
  seed <- .Random.seed
  ng_pseudo_response_rcpp(x)
  solve_tridiag(x, x + 4, x, x)
  expect_identical(.Random.seed, seed)
})
