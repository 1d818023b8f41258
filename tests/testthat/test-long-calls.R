# Long and large calls: R can interrupt them, vectors too long for 32-bit
# indices are refused before anything is expanded or copied, and working
# memory that cannot be had is an R error that says whose and how much.

test_that("a time limit stops a long call, which leaves nothing behind", {
  # R checks its time limits where it checks for a user interrupt (Ctrl-C),
  # so a limit shows without a terminal that the loops give R that chance;
  # the call then ends with R's own condition. Each call below takes many
  # times the limit when left alone.
  stopped <- function(call) {
    value <- NULL
    condition <- tryCatch({
      setTimeLimit(elapsed = 0.02, transient = TRUE)
      value <- call()
      NULL
    }, error = function(e) e, interrupt = function(e) e, finally = setTimeLimit())
    list(value = value, condition = condition)
  }
  set.seed(8)
  n <- 4e6
  x <- rnorm(n); w <- runif(n); sorted_x <- sort(x)
  a <- runif(n); b <- 4 + runif(n); d <- rnorm(n)
  calls <- list(
    unsorted = function() ng_pseudo_response_rcpp(x, w),
    unsorted_unweighted = function() ng_pseudo_response_rcpp(x),
    sorted = function() ng_pseudo_response_rcpp(sorted_x, w),
    solver = function() solve_tridiag(a, b, a, d)
  )
  for (name in names(calls)) {
    held_before <- held_mb()
    resident_before <- process_status_mb("VmRSS")
    for (k in 1:3) {
      outcome <- stopped(calls[[name]])
      expect_null(outcome$value, label = name)
      expect_s3_class(outcome$condition, "error")
    }
    # nothing preserved (each result is 30 Mb) and no working memory kept
    # (30 Mb and more per call)
    expect_lt(held_mb() - held_before, 20, label = paste("held after", name))
    if (!is.na(resident_before) && !under_memory_checker()) {
      expect_lt(process_status_mb("VmRSS") - resident_before, 80,
                label = paste("resident after", name))
    }
  }
  # and the next call works
  expect_identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1))
})

test_that("Ctrl-C ends a long call as R's own interrupt", {
  # SIGINT is what Ctrl-C sends. Another process sends it a tenth of a second
  # into a call that takes many times that; the handler for R's interrupt
  # condition must see it while the call runs, the call must leave nothing
  # held, and the next call must work.
  skip_if(Sys.which("kill") == "" || Sys.which("sleep") == "", "no kill or sleep")
  out <- run_r(c(
    "held <- function() { invisible(gc(full = TRUE)); sum(gc(full = TRUE)[, 2]) }",
    "set.seed(9); n <- 2e7; x <- rnorm(n); w <- runif(n); sorted_x <- sort(x)",
    "a <- runif(n); b <- 4 + runif(n); d <- rnorm(n)",
    "calls <- list(unsorted = function() ng_pseudo_response_rcpp(x, w),",
    "              sorted = function() ng_pseudo_response_rcpp(sorted_x, w),",
    "              solver = function() solve_tridiag(a, b, a, d))",
    "before <- held()",
    "for (name in names(calls)) {",
    "  value <- NULL; inside <- FALSE",
    "  system(sprintf('(sleep 0.1; kill -INT %d) >/dev/null 2>&1 &', Sys.getpid()))",
    "  seen <- tryCatch({ inside <- TRUE; value <- calls[[name]](); 'completed' },",
    "                   interrupt = function(e) if (inside) 'interrupt in the call' else 'interrupt before')",
    "  cat(name, ':', seen, is.null(value), '\\n')",
    "}",
    "cat('held:', held() - before, '\\n')",
    "cat('next:', identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1)), '\\n')"
  ))
  for (name in c("unsorted", "sorted", "solver")) {
    expect_identical(grep(paste0("^", name, " :"), out, value = TRUE),
                     paste(name, ": interrupt in the call TRUE "), label = name)
  }
  expect_lt(as.numeric(sub("^held: ", "", grep("^held:", out, value = TRUE))), 20)
  expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ")
})

test_that("vectors longer than 2^31 - 1 are refused before they are expanded", {
  long <- seq_len(2^31) # a compact sequence: 16 Gb once expanded
  cases <- list(
    list(call = function() solve_tridiag(1, long, 1, 1), name = "b"),
    list(call = function() solve_tridiag(long, c(2, 3), 1, c(3, 4)), name = "a"),
    list(call = function() solve_tridiag(1, c(2, 3), 1, long), name = "d"),
    # several: the rightmost is named, as for incompatible types
    list(call = function() solve_tridiag(long, long, 1, 1), name = "b"),
    list(call = function() solve_tridiag(long, 1, "x", 1), name = "a"),
    list(call = function() ng_pseudo_response_rcpp(long), name = "x"),
    list(call = function() ng_pseudo_response_rcpp(c(0, 1, 2), long), name = "w")
  )
  can_reset <- reset_peak_resident()
  peak_before <- process_status_mb("VmHWM")
  for (case in cases) {
    err <- expect_error(case$call())
    expect_identical(conditionMessage(err), paste(case$name, "has more than 2^31 - 1 elements"))
    expect_identical(class(err), c("std::length_error", "C++Error", "error", "condition"))
  }
  if (can_reset && !is.na(peak_before)) {
    expect_lt(process_status_mb("VmHWM") - peak_before, 100)
  }
})

test_that("an argument that cannot be expanded fails as R fails and leaves nothing behind", {
  # A compact sequence of 2.2 Gb is expanded in a process limited to far
  # less, after w (8 Mb, fresh each time) was converted: R's allocation
  # error, and w is not kept.
  limit <- address_space_mb("x <- runif(1e6)") + 1500
  out <- run_r(c(
    "held <- function() { invisible(gc(full = TRUE)); sum(gc(full = TRUE)[, 2]) }",
    "x <- as.numeric(seq_len(3e8))",
    "for (k in 1:2) try(ng_pseudo_response_rcpp(x, runif(1e6)), silent = TRUE)",
    "before <- held()",
    "for (k in 1:20) message <- tryCatch(ng_pseudo_response_rcpp(x, runif(1e6)), error = conditionMessage)",
    "cat('message:', message, '\\n')",
    "cat('held:', held() - before, '\\n')",
    "cat('next:', identical(ng_pseudo_response_rcpp(c(0, 1, 2)), c(1.5, 0, -1.5)), '\\n')"
  ), limit_mb = limit)
  expect_match(grep("^message:", out, value = TRUE), "cannot allocate vector of size", fixed = TRUE)
  expect_lt(as.numeric(sub("^held: ", "", grep("^held:", out, value = TRUE))), 20)
  expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ")
})

test_that("working memory that cannot be had is an allocation error that says so", {
  # Inputs and the result fit in the limit; the working memory does not.
  # (The result's own allocation keeps R's message.)
  n <- 2e7
  cases <- list(
    list(inputs = "x <- runif(n); w <- runif(n)", call = "ng_pseudo_response_rcpp(x, w)",
         spare = 20 * n, message = "cannot allocate the working memory of ng_pseudo_response_rcpp for 20000000 observations (534.1 Mb)"),
    list(inputs = "x <- seq(0, 1, length.out = n)", call = "ng_pseudo_response_rcpp(x)",
         spare = 12 * n, message = "cannot allocate the working memory of ng_pseudo_response_rcpp for 20000000 observations (152.6 Mb)"),
    list(inputs = "a <- runif(n); b <- 4 + runif(n); d <- runif(n)", call = "solve_tridiag(a, b, a, d)",
         spare = 12 * n, message = "cannot allocate the working memory of solve_tridiag for a system of order 20000000 (152.6 Mb)"),
    list(inputs = "x <- runif(n); w <- runif(n)", call = "ng_pseudo_response_rcpp(x, w)",
         spare = 4 * n, message = "cannot allocate vector of size 152.6 Mb")
  )
  for (case in cases) {
    # garbage collected, so that the measured address space is what stays
    setup <- c(sprintf("n <- %d", n), case$inputs, "invisible(gc())")
    limit <- address_space_mb(setup) + case$spare / 2^20
    out <- run_r(c(setup,
      sprintf("e <- tryCatch(%s, error = function(e) e)", case$call),
      "cat('class:', class(e), '\\n')",
      "cat('message:', conditionMessage(e), '\\n')",
      "cat('next:', identical(solve_tridiag(1, c(2, 3), 1, c(3, 4)), c(1, 1)), '\\n')"
    ), limit_mb = limit)
    label <- case$call
    expect_identical(grep("^message:", out, value = TRUE), paste("message:", case$message, ""),
                     label = label)
    expect_identical(grep("^next:", out, value = TRUE), "next: TRUE ", label = label)
    if (startsWith(case$message, "cannot allocate the working memory")) {
      expect_identical(grep("^class:", out, value = TRUE),
                       "class: kestovane::allocation_failure C++Error error condition ",
                       label = label)
    }
  }
})
