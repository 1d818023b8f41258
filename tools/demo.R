# The main job: solve a tridiagonal system and compute a pseudo-response.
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

cat("\nThe pseudo-response of a small data set (weighted, unsorted abscissae):\n")
x <- c(3.1, 0.4, 2.2, 5.0, 4.3, 1.5, 6.8, 5.9)
w <- c(1, 2, 1, 2, 1, 1, 2, 1)
f <- ng_pseudo_response_rcpp(x, w)
print(data.frame(x = x, w = w, pseudo_response = f))

plot_file <- file.path(Sys.getenv("TMPDIR", "/tmp"), "kestovane-pseudo-response.png")
png(plot_file, width = 640, height = 400, type = "cairo")
o <- order(x)
plot(x[o], f[o], type = "b", pch = 19, xlab = "x", ylab = "pseudo-response",
     main = "ng_pseudo_response_rcpp(x, w)")
abline(h = 0, col = "grey")
invisible(dev.off())
cat("\nplot of the pseudo-response against x written to", plot_file, "\n")
cat('vignette("kestovane") says what the pseudo-response is, with a worked example\n')
