# The plain-R references are computed by R's own arithmetic, so they give the
# compiled code's bits only where R rounds every double operation once, to
# IEEE double, as SSE2 (and the floating-point units of arm64, ppc64, s390x
# and the like) do. Two known answers decide it, each an operation whose exact
# result a second rounding moves to the other neighbouring double:
# - a sum that x87 extended precision first rounds to the midpoint of two
#   doubles, which then rounds to even, up instead of down;
# - a product in the subnormal range that x87 with its precision set to 53
#   bits (but its wider exponent range) first rounds to a midpoint likewise,
#   and that flushing subnormals to zero (FTZ, DAZ) turns into 0.
ieee_double_arithmetic <- function() {
  sum_rounded_once <- (1 + 2^-52) + (2^-53 - 2^-64) == 1 + 2^-52
  # 3 * 0x1.9555555555555p+1 is 9.5 - 2^-51 exactly: 9 subnormal units
  product_rounded_once <- (3 * 2^-1074) * 0x1.9555555555555p+1 / 2^-1074 == 9
  isTRUE(sum_rounded_once && product_rounded_once)
}

skip_unless_ieee_double <- function() {
  if (!ieee_double_arithmetic()) {
    skip(paste("R's double arithmetic here is not IEEE double rounded once per",
               "operation (as with SSE2): the plain-R references cannot give the",
               "compiled code's bits"))
  }
}
