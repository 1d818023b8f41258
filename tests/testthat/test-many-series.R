# Many series fitted in parallel R processes give the values of one process:
# the routines keep no state between calls, so only the series decide them.

test_that("future_lapply over two workers gives the serial results", {
  # two R sessions started beside this one: no timing is asserted, and
  # parallelly's own time-outs (minutes) are far beyond their start
  skip_on_cran()
  skip_if_not_installed("future.apply")
  set.seed(17)
  lengths <- sample(3:60, 300, replace = TRUE)
  series <- lapply(lengths, function(n) {
    x <- switch(sample(4, 1),
                runif(n), round(runif(n) * 5), # ties
                c(rnorm(n - 1), Inf), sort(rnorm(n)))
    list(x = x, w = if (n %% 3 == 0) numeric() else runif(n, 0.5, 2))
  })
  fit <- function(s) kestovane::ng_pseudo_response_rcpp(s$x, s$w)

  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  # the workers must run the kestovane under test, not another one installed
  workers <- future.apply::future_lapply(1:2, function(i) {
    list(pid = Sys.getpid(), path = normalizePath(find.package("kestovane")))
  })
  expect_identical(unique(vapply(workers, `[[`, "", "path")),
                   normalizePath(find.package("kestovane")))
  expect_length(setdiff(vapply(workers, `[[`, 0L, "pid"), Sys.getpid()), 2)

  # Each call enters Rcpp's random-number scope, which creates .Random.seed in
  # a fresh worker: without future.seed, future takes that for an undeclared
  # use of random numbers and warns. No random number is drawn.
  parallel <- expect_silent(future.apply::future_lapply(series, fit, future.seed = TRUE))
  expect_identical(parallel, lapply(series, fit))
})
