#' @keywords internal
#' @useDynLib kestovane, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
