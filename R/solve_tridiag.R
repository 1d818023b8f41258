#' Solve a tridiagonal linear system
#'
#' Solves \eqn{T x = d}, where row \eqn{i} of \eqn{T} holds \code{a[i - 1]}
#' below the diagonal, \code{b[i]} on it and \code{c[i]} above it, by forward
#' elimination and back substitution without pivoting (the Thomas algorithm).
#'
#' The order of the system is \code{length(b)}. Only the first
#' \code{length(b) - 1} elements of \code{a} and \code{c} and the first
#' \code{length(b)} elements of \code{d} are used; further elements are
#' ignored. A shorter \code{a}, \code{c} or \code{d} gives the warning
#' \dQuote{subscript out of bounds} once for each missing element read, and
#' \code{NA} stands in for it.
#'
#' No pivot is tested: a zero or tiny pivot gives infinite or \code{NaN}
#' values, without an error or warning. Each operation is rounded on its own
#' (no fused multiply-add), so the result is the same to the last bit on every
#' build with IEEE double arithmetic (see \link[=kestovane-package]{kestovane}
#' for the builds this holds for). Every value that an \code{NA} or
#' \code{NaN} element reaches is \code{NA} or \code{NaN}; as with R's own
#' arithmetic, which of the two is not guaranteed (see \code{\link{NaN}}).
#'
#' Long calls can be interrupted, and working memory that cannot be had is
#' an error that says so. No random number is drawn, but each call reads and
#' writes back \code{.Random.seed}, as Rcpp functions do (see
#' \link[=kestovane-package]{kestovane} for all three).
#'
#' @param a Sub-diagonal, a numeric vector of at least \code{length(b) - 1}
#'   elements.
#' @param b Main diagonal, a numeric vector; its length is the order of the
#'   system and must be at least 1.
#' @param c Super-diagonal, a numeric vector of at least \code{length(b) - 1}
#'   elements.
#' @param d Right-hand side, a numeric vector of at least \code{length(b)}
#'   elements.
#'
#' @details Logical, integer, complex and raw arguments are coerced to double;
#'   any other type is an error that names the type of the rightmost
#'   incompatible argument.
#'
#' @return A numeric vector of \code{length(b)} elements, the solution
#'   \eqn{x}.
#'
#' @examples
#' solve_tridiag(a = c(1, 1), b = c(4, 4, 4), c = c(1, 1), d = c(5, 6, 5))
#' solve_tridiag(a = 1, b = c(2, 3), c = 1, d = c(3, 4))
#' @export
solve_tridiag <- function(a, b, c, d) {
    .Call(`_kestovane_solve_tridiag`, a, b, c, d)
}
