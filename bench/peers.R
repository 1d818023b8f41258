# Peers written in R for the benchmarks: what an R user would write for the
# same two computations, with Matrix's sparse matrices or with dense ones.

# A new tridiagonal system as an R user would solve it: the band matrix built
# with Matrix::bandSparse, then a sparse LU solve.
matrix_solve_tridiag <- function(a, b, c, d) {
  n <- length(b)
  tri <- Matrix::bandSparse(n, k = -1:1, diagonals = list(a[seq_len(n - 1)], b, c[seq_len(n - 1)]))
  as.vector(Matrix::solve(tri, d[seq_len(n)]))
}

# The vectors of the natural cubic spline on the sorted observations, shared
# by the two formulations below: the order p, sorted abscissae and weights,
# spacings h, the right-hand side mu, g (the differences of alpha) and the
# reciprocal spacings r. Indices count from 1 here.
spline_vectors <- function(x, w) {
  n <- length(x)
  if (length(w) == 0L) w <- rep(1, n)
  p <- order(x, method = "radix") # stable, NaN last
  xs <- x[p]
  ws <- w[p]
  h <- xs[-1L] - xs[-n]
  alpha <- ws[-n] / h
  beta <- ws[-n] * h
  # the last spacing carries both end weights
  alpha[n - 1L] <- (ws[n - 1L] + ws[n]) / h[n - 1L]
  beta[n - 1L] <- (ws[n - 1L] - 0.5 * ws[n]) * h[n - 1L]
  g <- c(alpha, 0) - c(0, alpha)
  mu <- (beta[-(n - 1L)] + 2 * beta[-1L]) / 3
  list(n = n, m = n - 2L, p = p, ws = ws, h = h, g = g, mu = mu, r = 1 / h)
}

# The pseudo-response with Matrix's sparse P (symmetric, so a sparse Cholesky
# solve) and sparse Q.
matrix_pseudo_response <- function(x, w = numeric()) {
  v <- spline_vectors(x, w)
  n <- v$n; m <- v$m; h <- v$h; r <- v$r
  inner <- seq_len(m)
  P <- Matrix::bandSparse(m, k = 0:1, symmetric = TRUE,
                          diagonals = list((h[inner + 1L] + h[inner]) * 2 / 3,
                                           h[inner[-1L]] / 3))
  Q <- Matrix::bandSparse(n, m, k = c(0L, -1L, -2L),
                          diagonals = list(r[inner], -(r[inner] + r[inner + 1L]),
                                           r[inner + 1L]))
  gamma <- Matrix::solve(P, v$mu)
  f <- (as.vector(Q %*% gamma) + v$g) / v$ws
  result <- numeric(n)
  result[v$p] <- f
  result
}

# Thomas algorithm in plain R, for the dense formulation: there is no
# vectorised form, each row needs the one before.
thomas_r <- function(sub, diag, sup, rhs) {
  m <- length(diag)
  cp <- numeric(m - 1L)
  dp <- numeric(m)
  cp[1L] <- sup[1L] / diag[1L]
  dp[1L] <- rhs[1L] / diag[1L]
  for (i in seq_len(m - 2L) + 1L) {
    den <- diag[i] - sub[i - 1L] * cp[i - 1L]
    cp[i] <- sup[i] / den
    dp[i] <- (rhs[i] - sub[i - 1L] * dp[i - 1L]) / den
  }
  dp[m] <- (rhs[m] - sub[m - 1L] * dp[m - 1L]) / (diag[m] - sub[m - 1L] * cp[m - 1L])
  for (j in rev(seq_len(m - 1L))) dp[j] <- dp[j] - cp[j] * dp[j + 1L]
  dp
}

# The pseudo-response with dense P (m x m) and Q (n x m): both formed in full,
# the bands of P taken out of it for the tridiagonal solve, and Q gamma as a
# dense product. Memory and time grow as n^2, so only for n up to a few
# thousand. Needs n >= 4.
dense_pseudo_response <- function(x, w = numeric()) {
  v <- spline_vectors(x, w)
  n <- v$n; m <- v$m; h <- v$h; r <- v$r
  inner <- seq_len(m)
  P <- matrix(0, m, m)
  P[cbind(inner, inner)] <- (h[inner + 1L] + h[inner]) * 2 / 3
  P[cbind(inner[-1L], inner[-m])] <- h[inner[-1L]] / 3
  P[cbind(inner[-m], inner[-1L])] <- h[inner[-1L]] / 3
  Q <- matrix(0, n, m)
  Q[cbind(inner, inner)] <- r[inner]
  Q[cbind(inner + 1L, inner)] <- -(r[inner] + r[inner + 1L])
  Q[cbind(inner + 2L, inner)] <- r[inner + 1L]
  gamma <- thomas_r(P[cbind(inner[-1L], inner[-m])], diag(P),
                    P[cbind(inner[-m], inner[-1L])], v$mu)
  f <- (drop(Q %*% gamma) + v$g) / v$ws
  result <- numeric(n)
  result[v$p] <- f
  result
}
