# The main job: solve a tridiagonal system and show it.
library(kestovane)

cat("A tridiagonal system T x = d of order 5:\n")
a <- c(1, 1, 1, 1)        # sub-diagonal
b <- c(4, 4, 4, 4, 4)     # diagonal
c <- c(1, 1, 1, 1)        # super-diagonal
d <- c(5, 6, 6, 6, 5)     # right-hand side
T <- diag(b)
T[cbind(2:5, 1:4)] <- a
T[cbind(1:4, 2:5)] <- c
print(cbind(T, d = d))
x <- solve_tridiag(a, b, c, d)
cat("\nsolve_tridiag(a, b, c, d):\n")
print(x)
cat("residual max |T x - d|:", max(abs(T %*% x - d)), "\n")
