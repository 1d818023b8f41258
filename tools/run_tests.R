# Runs the testthat suite against the kestovane installed in the library given
# as the first argument, and prints one line "tests: P passed, F failed, S
# skipped" that tools/test.sh adds up. An error inside a test counts as a
# failure. A further argument is a filter on the test file names.
# KESTOVANE_TEST_DIR, where set, names another copy of the tests to run
# (tools/slow_first_calls.sh).
# The heavy tests (large calls, subprocesses, signals) skip on CRAN only.
Sys.setenv(NOT_CRAN = "true")
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(kestovane)
})
filter <- if (length(args) > 1) args[2] else NULL
test_path <- Sys.getenv("KESTOVANE_TEST_DIR", "tests/testthat")
results <- as.data.frame(test_dir(test_path, package = "kestovane",
                                  load_package = "installed", filter = filter,
                                  reporter = "summary", stop_on_failure = FALSE))
# Where KESTOVANE_TEST_RESULTS names a file, one line per test goes there
# (file, test, then passed, failed and skipped as counts), for
# tools/repeat_tests.sh.
per_test <- Sys.getenv("KESTOVANE_TEST_RESULTS")
if (nzchar(per_test)) {
  write.table(data.frame(file = results$file, test = results$test, passed = results$passed,
                         failed = results$failed + as.integer(results$error),
                         skipped = as.integer(results$skipped)),
              per_test, sep = "\t", quote = FALSE, row.names = FALSE)
}
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
