#' @section Reproducible results:
#' Every product, sum and quotient is rounded on its own, in a fixed order,
#' with no fused multiply-add. A build with IEEE double arithmetic (SSE2 or
#' its equivalent on other processors) therefore gives the same bits at any
#' optimisation level and with any \code{-march}. This does not hold under
#' fast-math, clang's \code{-ffp-contract=fast} or x87 extended precision:
#' a build with \code{-ffast-math} (or one of its parts that the compiler
#' reports) or with x87 arithmetic (\code{-mfpmath=387}, the default of
#' 32-bit x86) refuses to compile, saying why; clang's
#' \code{-ffp-contract=fast} leaves no trace for the compiler to check, and
#' the package's test command finds its fused instructions in the library
#' instead.
#'
#' Where \code{NA} or \code{NaN} enters a computation, every value it
#' reaches is \code{NA} or \code{NaN}; as with R's own arithmetic, which of
#' the two is not guaranteed (see \code{\link{NaN}}).
#'
#' @keywords internal
#' @useDynLib kestovane, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
