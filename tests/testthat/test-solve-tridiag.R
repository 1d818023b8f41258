test_that("known systems give their exact solutions", {
  cases <- list(
    list(a = c(1, 1), b = c(4, 4, 4), c = c(1, 1), d = c(5, 6, 5), x = c(1, 1, 1)),
    list(a = 1, b = c(2, 3), c = 1, d = c(3, 4), x = c(1, 1)),
    # extra trailing elements are ignored
    list(a = c(1, 1, 99), b = c(4, 4, 4), c = c(1, 1, 99, 99), d = c(5, 6, 5, 99),
         x = c(1, 1, 1)),
    # order one: x = d / b, nothing else is read
    list(a = numeric(), b = 4, c = numeric(), d = c(2, 99), x = 0.5),
    # integer, logical and raw arguments are the same values as doubles
    list(a = c(1L, 1L), b = c(4L, 4L, 4L), c = c(TRUE, TRUE), d = as.raw(c(5, 6, 5)),
         x = c(1, 1, 1))
  )
  for (case in cases) {
    expect_identical(solve_tridiag(case$a, case$b, case$c, case$d), case$x,
                     label = deparse(case[1:4]))
  }
})

test_that("random systems match the reference bit for bit", {
  skip_unless_ieee_double()
  set.seed(20261220)
  for (n in c(2:12, 50, 1000)) {
    for (rep in 1:3) {
      a <- rnorm(n - 1); c <- rnorm(n - 1); d <- rnorm(n)
      b <- rnorm(n) + sign(rnorm(n)) * 3
      expected <- thomas_reference(a, b, c, d)
      attr(expected, "warnings") <- NULL
      expect_identical(solve_tridiag(a, b, c, d), expected, label = paste("n =", n))
    }
  }
})

test_that("short vectors warn once per missing element read and read NA", {
  # each middle row reads a[i - 1] twice, and so does the last row
  got <- with_warnings(solve_tridiag(numeric(), rep(4, 4), rep(1, 3), rep(1, 4)))
  expect_length(attr(got, "warnings"), 6)
  expect_true(all(is.na(got)))
  grid <- expand.grid(n = c(1, 2, 3, 5), short_a = 0:2, short_c = 0:1, short_d = 0:2)
  runs <- lapply(seq_len(nrow(grid)), function(row) {
    g <- grid[row, ]
    n <- g$n
    a <- seq_len(max(n - 1 - g$short_a, 0)) + 0.5
    c <- seq_len(max(n - 1 - g$short_c, 0)) - 0.25
    d <- seq_len(max(n - g$short_d, 0)) * 2
    b <- rep(5, n)
    list(label = paste(names(g), g, collapse = ", "),
         expected = thomas_reference(a, b, c, d), got = with_warnings(solve_tridiag(a, b, c, d)))
  })
  for (run in runs) {
    expect_identical(attr(run$got, "warnings"), attr(run$expected, "warnings"), label = run$label)
  }
  skip_unless_ieee_double()
  for (run in runs) expect_identical(run$got, run$expected, label = run$label)
})

test_that("a zero pivot gives non-finite values without a condition", {
  x <- NULL
  expect_silent(x <- solve_tridiag(c(1, 1), c(0, 4, 4), c(1, 1), c(5, 6, 5)))
  expect_false(any(is.finite(x)))
  expect_length(x, 3)
})

test_that("an empty diagonal is an error raised from C++", {
  err <- expect_error(solve_tridiag(1, numeric(), 1, 1),
                      "b must have at least one element", fixed = TRUE)
  expect_identical(class(err),
                   c("std::invalid_argument", "C++Error", "error", "condition"))
})

test_that("the caller's vectors are left unchanged", {
  a <- c(1, 1); b <- c(4, 4, 4); c <- c(1, 1); d <- c(5, 6, 5)
  copies <- lapply(list(a, b, c, d), function(v) v + 0)
  solve_tridiag(a, b, c, d)
  expect_identical(list(a, b, c, d), copies)
})
