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
#' Other processors give the same bits too, but for the sign bit of a
#' \code{NaN} and whether a value is \code{NA} or \code{NaN} (see below).
#' That was checked with Debian 12's R 4.2.2 and gcc 12 under qemu emulation
#' on arm64 (R's flags, \code{-O3 -mcpu=neoverse-n1},
#' \code{-O3 -mcpu=neoverse-v1} with SVE), ppc64el (R's flags,
#' \code{-O3 -mcpu=power9}, \code{-O3 -mcpu=power10}) and s390x, which is
#' big-endian (R's flags, \code{-O3 -march=z15}, \code{-O3 -march=z16}): in
#' 1092 cases compared bit by bit with x86-64, no finite value, infinity or
#' sign of zero differs, and no library holds a fused multiply-add (the
#' package's \file{tools/cross_bits.sh} with \code{CROSS_GATE=promise};
#' NEWS.md gives the figures of each build).
#'
#' Where \code{NA} or \code{NaN} enters a computation, every value it
#' reaches is \code{NA} or \code{NaN}; as with R's own arithmetic, which of
#' the two is not guaranteed (see \code{\link{NaN}}).
#'
#' @section Long and large calls:
#' Both routines give R a chance to interrupt at least every few
#' milliseconds: Ctrl-C ends a long call as R's own interrupt, and a
#' limit set with \code{\link{setTimeLimit}} ends it with R's own error,
#' soon after the limit. Either way the call's working memory is freed and
#' nothing stays behind.
#'
#' Lengths and indices are 32-bit inside: an argument longer than
#' \eqn{2^{31} - 1}{2^31 - 1} elements is refused at once, with an error of
#' class \code{std::length_error}, before anything is copied or a compact
#' vector (such as \code{seq_len(2^31)}) is expanded.
#'
#' Working memory that cannot be allocated (under a memory limit, say) is an
#' error of class \code{kestovane::allocation_failure} (then
#' \code{C++Error}, \code{error}, \code{condition}) whose message names the
#' routine and the size it asked for; the session goes on. When the result
#' itself cannot be allocated, the error is R's own.
#'
#' @section Random numbers:
#' Neither routine draws a random number, but each call passes through R's
#' random-number state as Rcpp functions do: it reads \code{.Random.seed}
#' (creating it where there is none) on entry and writes it back on exit.
#' When either fails (a malformed or locked \code{.Random.seed}), the call
#' ends with R's own error, its memory freed. In a fresh parallel worker the
#' first call creates \code{.Random.seed}, which is why
#' \code{future.apply::future_lapply()} wants \code{future.seed = TRUE}.
#'
#' @keywords internal
#' @useDynLib kestovane, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
