# Runs the testthat suite against the kestovane installed in the library given
# as the first argument, and prints one line "tests: P passed, F failed, S
# skipped" that tools/test.sh adds up. An error inside a test counts as a
# failure. Further arguments are passed as a filter on the test file names.
# The heavy tests (large calls, subprocesses, signals) skip on CRAN only.
Sys.setenv(NOT_CRAN = "true")
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(kestovane)
})
filter <- if (length(args) > 1) args[2] else NULL
results <- as.data.frame(test_dir("tests/testthat", package = "kestovane",
                                  load_package = "installed", filter = filter,
                                  reporter = "summary", stop_on_failure = FALSE))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
