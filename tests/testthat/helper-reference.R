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
