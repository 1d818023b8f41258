#' Pseudo-response of a natural cubic spline
#'
#' Orders the observations by abscissa, builds the band matrices of a natural
#' cubic spline on the sorted abscissae and returns one value per observation,
#' in the order in which the observations were given.
#'
#' With the observations sorted by \code{x}, \eqn{h} the spacings between
#' consecutive abscissae, \eqn{W} the diagonal matrix of the sorted weights,
#' \eqn{Q} the \eqn{n \times (n-2)}{n x (n-2)} second-difference matrix and
#' \eqn{P} the \eqn{(n-2) \times (n-2)}{(n-2) x (n-2)} tridiagonal matrix of
#' the natural cubic spline (twice the usual \eqn{R}), the sorted result is
#' \deqn{f = W^{-1} (Q P^{-1} \mu + g)}{f = W^-1 (Q P^-1 mu + g)}
#' where \eqn{\mu_k = (\beta_k + 2 \beta_{k+1}) / 3} with
#' \eqn{\beta_j = w_j h_j}, and \eqn{g} holds the differences of
#' \eqn{\alpha_j = w_j / h_j} (the last \eqn{\alpha} and \eqn{\beta} combine
#' the last two weights).
#'
#' The matrices are never formed: only their bands are computed, so memory
#' and time are linear in \code{n} apart from the sort. Finite and infinite
#' results are the same to the last bit as the dense product's, on any build
#' with IEEE double arithmetic (see \link[=kestovane-package]{kestovane} for
#' the builds this holds for), and the results that are \code{NA} or
#' \code{NaN} are the same ones, though which of the two each is may differ:
#' R does not guarantee which of them a computation gives (see
#' \code{\link{NaN}}).
#'
#' The order is stable: observations with equal abscissae keep their input
#' order, \code{-0} and \code{0} are equal, and \code{NaN} and \code{NA}
#' abscissae come last, as with \code{\link{order}}. Input already in that
#' order (non-decreasing, \code{NaN} and \code{NA} only at the end), or
#' strictly decreasing, is read where it lies, without a sort. Input that is
#' almost in that order is not sorted in full: up to 8 sorted runs (sorted
#' batches concatenated, a sorted batch appended) are merged straight from
#' the input, and one long sorted run from which up to about one value in
#' eight is displaced, one or a few at a time (values replaced, time stamps
#' with a few late records), has the displaced values taken out, sorted and
#' merged back. Anything else is sorted in full by a radix sort, after a pass
#' that may read much of the input before it finds that out. Where the order
#' found mostly steps to observations close by in the input (input almost in
#' order, sorted chunks in any order, sorted runs interleaved), the
#' observations are then read through it, as sorted input is read where it
#' lies; otherwise their sorted copies are solved block by block, with the
#' elimination formed twice instead of stored. The README says what each
#' size and shape of input costs against \code{order(x)}. For many weight
#' vectors on the same abscissae, ordering once and keeping the observations
#' sorted still saves most of the time of a call (see the README and
#' \code{vignette("kestovane")}, which also says what the value means for a
#' smoothing spline fit). Equal
#' abscissae give a zero spacing and a zero weight a division by zero; both
#' give infinite or \code{NaN} values, without a warning.
#'
#' Memory beyond the inputs is 8 bytes per observation for the result and
#' another 8 where the input is sorted already (or strictly decreasing), or
#' 12 where it has to be sorted (the sorted abscissae and the order), plus
#' scratch of the size of the sort's largest bucket (small unless most
#' values lie in a narrow range) and, for a non-empty \code{w} shorter than
#' \code{x}, a copy of it padded to \code{length(x)}.
#'
#' One \code{NA} or \code{NaN} abscissa makes every value \code{NA} or
#' \code{NaN}: it sorts last, the spacing it ends is \code{NA} or \code{NaN},
#' and the band solve carries that to every row. One \code{NA} or \code{NaN}
#' weight does the same: every weight enters \eqn{\mu}, and the solve carries
#' it to every row. Remove or impute such observations first, e.g. with
#' \code{\link{complete.cases}}.
#'
#' Long calls can be interrupted, and working memory that cannot be had is
#' an error that says so. No random number is drawn, but each call reads and
#' writes back \code{.Random.seed}, as Rcpp functions do (see
#' \link[=kestovane-package]{kestovane} for all three).
#'
#' @param x Abscissae, a numeric vector of at least 3 elements.
#' @param w Weights: an empty vector (the default) for all ones, or a numeric
#'   vector whose first \code{length(x)} elements are the weights of the
#'   observations; further elements are ignored. A shorter non-empty \code{w}
#'   gives the warning \dQuote{subscript out of bounds} once for each
#'   observation without a weight, and its weight is \code{NA}.
#'
#' @return A numeric vector of \code{length(x)} elements, in input order.
#'
#' @examples
#' ng_pseudo_response_rcpp(c(0, 1, 2, 3))   # 5/3, -1, 1, -5/3
#' ng_pseudo_response_rcpp(c(3, 0, 2, 1))   # the same values in input order
#' ng_pseudo_response_rcpp(c(0, 2, 3, 7)) * 59
#' ng_pseudo_response_rcpp(c(10, 20, 30, 40, 50)) * 80
#' ng_pseudo_response_rcpp(c(0, 1, 2, 3), w = c(1, 2, 2, 1))
#' ng_pseudo_response_rcpp(c(3, 1, 2, 5, 4), w = c(1, 2, 1, 2, 1))
#' @export
ng_pseudo_response_rcpp <- function(x, w = numeric()) {
    .Call(`_kestovane_ng_pseudo_response_rcpp`, x, w)
}
