# Plain-R references. Each reads its arguments exactly as the compiled code
# does, one element at a time in the written order, so results can be compared
# with identical(). A read at or past the end stands NA in and records the
# warning the compiled code must give.

out_of_bounds_message <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

reference_reader <- function() {
  log <- character()
  read <- function(v, i) { # i counts from 0, as in the formulas
    if (i >= length(v)) {
      log[length(log) + 1L] <<- out_of_bounds_message(i, length(v))
      return(NA_real_)
    }
    v[[i + 1L]]
  }
  list(read = read, warnings = function() log)
}

# Thomas algorithm; returns the solution with the expected warnings attached.
thomas_reference <- function(a, b, c, d) {
  a <- as.double(a); b <- as.double(b); c <- as.double(c); d <- as.double(d)
  rd <- reference_reader()
  at <- rd$read
  n <- length(b)
  x <- numeric(n)
  if (n == 1L) {
    x[1] <- at(d, 0) / b[1]
  } else {
    cp <- numeric(n - 1L)
    dp <- numeric(n)
    cp[1] <- at(c, 0) / b[1]
    dp[1] <- at(d, 0) / b[1]
    for (i in seq_len(n - 2L)) { # rows 1 .. n-2, counted from 0
      den <- b[i + 1] - at(a, i - 1) * cp[i]
      cp[i + 1] <- at(c, i) / den
      d_i <- at(d, i)
      dp[i + 1] <- (d_i - at(a, i - 1) * dp[i]) / den
    }
    d_last <- at(d, n - 1)
    a_num <- at(a, n - 2)
    a_den <- at(a, n - 2)
    dp[n] <- (d_last - a_num * dp[n - 1]) / (b[n] - a_den * cp[n - 1])
    x[n] <- dp[n]
    for (j in rev(seq_len(n - 1L))) x[j] <- dp[j] - cp[j] * x[j + 1]
  }
  attr(x, "warnings") <- rd$warnings()
  x
}

# Runs expr and returns its value with the messages of the warnings it raised.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages[length(messages) + 1L] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  attr(value, "warnings") <- messages
  value
}

# The pseudo-response with dense P and Q, formed and multiplied element by
# element in the written order. The band solution is attached as "gamma", the
# expected warnings as "warnings".
pseudo_response_reference <- function(x, w = numeric()) {
  x <- as.double(x); w <- as.double(w)
  n <- length(x)
  if (length(w) == 0L) w <- rep(1, n)
  rd <- reference_reader()
  p <- order(x, method = "radix") # stable; NaN and NA last
  xs <- x[p]
  ws <- numeric(n)
  for (k in seq_len(n)) ws[k] <- rd$read(w, p[k] - 1L)
  h <- numeric(n - 1)
  for (j in 1:(n - 1)) h[j] <- xs[j + 1] - xs[j]
  alpha <- numeric(n - 1); beta <- numeric(n - 1)
  for (j in seq_len(n - 2)) {
    alpha[j] <- ws[j] / h[j]
    beta[j] <- ws[j] * h[j]
  }
  alpha[n - 1] <- (ws[n - 1] + ws[n]) / h[n - 1]
  beta[n - 1] <- (ws[n - 1] - 0.5 * ws[n]) * h[n - 1]
  g <- numeric(n)
  for (j in 1:(n - 1)) {
    g[j] <- alpha[j] + g[j]
    g[j + 1] <- g[j + 1] - alpha[j]
  }
  m <- n - 2
  mu <- numeric(m)
  for (k in 1:m) mu[k] <- (beta[k] + 2 * beta[k + 1]) / 3
  r <- numeric(n - 1)
  for (j in 1:(n - 1)) r[j] <- 1 / h[j]
  P <- matrix(0, m, m)
  for (k in 1:m) {
    P[k, k] <- (h[k + 1] + h[k]) * 2 / 3
    if (k >= 2) P[k, k - 1] <- h[k] / 3
    if (k <= m - 1) P[k, k + 1] <- h[k + 1] / 3
  }
  Q <- matrix(0, n, m)
  for (l in 1:m) {
    Q[l, l] <- r[l]
    Q[l + 1, l] <- -(r[l] + r[l + 1])
    Q[l + 2, l] <- r[l + 1]
  }
  sub <- numeric(m - 1); diag <- numeric(m); sup <- numeric(m - 1)
  for (k in 1:m) {
    diag[k] <- P[k, k]
    if (k >= 2) sub[k - 1] <- P[k, k - 1]
    if (k <= m - 1) sup[k] <- P[k, k + 1]
  }
  gamma <- as.vector(thomas_reference(sub, diag, sup, mu))
  f <- numeric(n)
  for (k in 1:n) {
    s <- 0
    for (l in 1:m) s <- s + Q[k, l] * gamma[l]
    f[k] <- (s + g[k]) / ws[k]
  }
  result <- numeric(n)
  result[p] <- f
  attr(result, "gamma") <- gamma
  attr(result, "warnings") <- rd$warnings()
  result
}

# "nan" (NaN or NA), "inf", "-inf", or the value itself for finite elements:
# two results agree when these are identical.
value_pattern <- function(v) {
  ifelse(is.na(v), "nan", ifelse(is.infinite(v), ifelse(v > 0, "inf", "-inf"),
                                 sprintf("%a", v)))
}

# Whether two results agree as far as the routines promise: the same bits
# wherever either is a number (infinities and signed zeros included), and NA
# or NaN in the same places. Which of NA and NaN comes out (and a NaN's
# payload) follows the operand order the compiler chose, which may differ
# between two paths of one build.
same_but_nan <- function(a, b) {
  length(a) == length(b) && identical(is.na(a), is.na(b)) &&
    identical(a[!is.na(a)], b[!is.na(b)], num.eq = FALSE)
}

# The same pseudo-response with the bands as vectors and the product reduced
# to its band terms, for inputs whose band solution is finite throughout
# (there the zero entries of Q add only zeros to a sum that is never -0). R's
# vector arithmetic rounds each element as the dense loops do, so the values
# are the dense formulation's, at a length the dense matrices cannot reach.
banded_pseudo_response_reference <- function(x, w = numeric()) {
  x <- as.double(x); w <- as.double(w)
  n <- length(x)
  stopifnot(n >= 5L, length(w) %in% c(0L, n))
  if (length(w) == 0L) w <- rep(1, n)
  p <- order(x, method = "radix")
  xs <- x[p]
  ws <- w[p]
  m <- n - 2L
  h <- xs[-1L] - xs[-n]
  alpha <- ws[-n] / h
  beta <- ws[-n] * h
  alpha[n - 1L] <- (ws[n - 1L] + ws[n]) / h[n - 1L]
  beta[n - 1L] <- (ws[n - 1L] - 0.5 * ws[n]) * h[n - 1L]
  mu <- (beta[1:m] + 2 * beta[2:(m + 1L)]) / 3
  off_diagonal <- h[2:m] / 3
  gamma <- as.vector(thomas_reference(off_diagonal, (h[2:(m + 1L)] + h[1:m]) * 2 / 3,
                                      off_diagonal, mu))
  stopifnot(all(is.finite(gamma)))
  r <- 1 / h
  g <- c(alpha + c(0, 0 - alpha[-(n - 1L)]), 0 - alpha[n - 1L])
  s <- numeric(n)
  s[3:n] <- s[3:n] + r[2:(n - 1L)] * gamma
  s[2:(m + 1L)] <- s[2:(m + 1L)] + -(r[1:m] + r[2:(m + 1L)]) * gamma
  s[1:m] <- s[1:m] + r[1:m] * gamma
  result <- numeric(n)
  result[p] <- (s + g) / ws
  result
}
