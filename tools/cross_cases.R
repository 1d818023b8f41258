# Cross-architecture bit comparison for kestovane (driven by tools/cross_bits.sh).
#
#   Rscript cross_cases.R inputs  OUT.rds              make the inputs (on x86-64 only)
#   Rscript cross_cases.R run     LIB IN.rds OUT.rds   compute every case with the kestovane in LIB
#   Rscript cross_cases.R compare REF.rds OTHER.rds [LABEL [DETAILS.txt]]
#
# The inputs are drawn once, with a fixed seed, and saved with saveRDS(version =
# 3), so that both architectures read the same doubles: the other architecture's
# side never draws a random number. "run" is the only mode the emulated R
# executes.
#
# "compare" puts each case into one of four kinds:
#   bits       the same bytes (writeBin), the same warnings, the same error;
#   nan-bits   the elements that differ are NaN on both sides, and NA on both or
#              on neither (identical() is TRUE: only the NaN's sign or payload
#              bits differ, as they do for R's own 0/0 on x86-64 and arm64);
#   na-vs-nan  as nan-bits, but some element is NA on one side and another NaN
#              on the other (identical() is FALSE; ?ng_pseudo_response_rcpp and
#              ?NaN say which of the two is not guaranteed);
#   value      anything else: a finite or infinite value, the sign of a zero, a
#              length, a warning or an error.
# It writes one line per case that is not "bits" to DETAILS.txt, prints a
# summary and ends with
#   LABEL: N/M cases bit-identical (K/M to the last bit, NaN bits included)
# where N counts the cases that pass the gate set by CROSS_GATE:
#   identical (default)  bits or nan-bits: identical() in R, and every element
#                        that is not NaN the same 64 bits (so 0 and -0 apart too);
#   promise              also na-vs-nan: the package's documented promise;
#   bits                 bits only.
# It exits 0 when every case passes the gate.
args <- commandArgs(TRUE)
mode <- args[1]

# ---------------------------------------------------------------- inputs
make_inputs <- function() {
  set.seed(20251220L)
  cases <- list()
  ng <- function(name, x, w = numeric()) cases[[name]] <<- list(f = "ng", args = list(x = x, w = w))
  tri <- function(name, a, b, c, d) cases[[name]] <<- list(f = "tri", args = list(a = a, b = b, c = c, d = d))

  # worked examples (README, ?ng_pseudo_response_rcpp)
  ng("ex/0123", c(0, 1, 2, 3))
  ng("ex/3021", c(3, 0, 2, 1))
  ng("ex/0237", c(0, 2, 3, 7))
  ng("ex/10-50", c(10, 20, 30, 40, 50))
  ng("ex/0-1-3-6-10", c(0, 1, 3, 6, 10))
  ng("ex/31254-w", c(3, 1, 2, 5, 4), c(1, 2, 1, 2, 1))
  ng("ex/0123-w", c(0, 1, 2, 3), c(1, 2, 2, 1))
  tri("ex/tri-444", c(1, 1), c(4, 4, 4), c(1, 1), c(5, 6, 5))
  tri("ex/tri-23", 1, c(2, 3), 1, c(3, 4))

  strictly_decreasing <- function(n) {
    repeat { x <- sort(rnorm(n), decreasing = TRUE); if (all(diff(x) < 0)) return(x) }
  }
  wide <- function(n) rlnorm(n, 0, 5) * sample(c(-1, 1), n, TRUE)
  # Equal abscissae give a zero spacing, and then (as documented) Inf or NaN in
  # every row: the "ties" shapes check the places and kinds of those, the
  # others have distinct abscissae and finite results.
  shapes <- function(tag, n) {
    name <- function(shape) sprintf("ng/%s/%s", tag, shape)
    ng(name("rnorm-runif"), rnorm(n), runif(n))
    ng(name("rnorm-unit"), rnorm(n))
    ng(name("negative-zero"), replace(rnorm(n), sample(n, 1), -0), runif(n))
    ng(name("positive-zero"), replace(rnorm(n), sample(n, 1), 0))
    ng(name("near-ties"), 1 + sample(0:(n - 1)) * 2^-52, runif(n, 0.5, 2))
    ng(name("integers"), as.double(sample(n)) * 0.5 + 1000, rlnorm(n))
    ng(name("wide"), wide(n), rlnorm(n, 0, 2))
    ng(name("wide-unit"), wide(n))
    ng(name("sorted"), sort(rnorm(n)), runif(n))
    ng(name("sorted-unit"), sort(rnorm(n)))
    ng(name("decreasing"), strictly_decreasing(n), runif(n))
    ng(name("decreasing-unit"), strictly_decreasing(n))
    ng(name("ties"), as.double(sample(0:max(1L, n %/% 3L), n, TRUE)), runif(n, 0.5, 2))
    ng(name("ties-signed-zeros"), replace(rnorm(n), c(1, n), c(-0, 0))[sample(n)], runif(n))
    ng(name("sorted-ties"), sort(as.double(sample(0:max(1L, n %/% 4L), n, TRUE))))
  }
  for (n in 3:60) shapes(sprintf("n%02d", n), n)
  for (n in c(1000L, 70000L, 1000000L)) shapes(sprintf("n%d", n), n)

  # values that are not finite, degenerate spacings and weights, argument forms
  x <- rnorm(50); w <- runif(50)
  ng("ng/special/nan-x", replace(x, 17, NaN), w)
  ng("ng/special/na-x", replace(x, 17, NA), w)
  ng("ng/special/inf-x", replace(x, 17, Inf), w)
  ng("ng/special/neginf-x", replace(x, 17, -Inf), w)
  ng("ng/special/nan-w", x, replace(w, 5, NaN))
  ng("ng/special/na-w", x, replace(w, 5, NA))
  ng("ng/special/inf-w", x, replace(w, 5, Inf))
  ng("ng/special/zero-w", x, replace(w, 5, 0))
  ng("ng/special/negative-w", x, -w)
  ng("ng/special/sorted-nan-last", c(sort(x), NaN, NA), c(w, 1, 1))
  ng("ng/special/all-equal", rep(2, 10), runif(10))
  ng("ng/special/one-tie", c(0, 1, 1, 2, 3), c(1, 2, 3, 4, 5))
  ng("ng/special/subnormal-spacing", cumsum(c(0, rep(2^-1070, 20))), runif(21))
  ng("ng/special/overflow", c(-1e308, 0, 1e308, 5e307), c(1, 1, 1, 1))
  ng("ng/special/large", rnorm(40) * 1e150, runif(40) * 1e100)
  ng("ng/special/small", rnorm(40) * 1e-150, runif(40) * 1e-100)
  ng("ng/special/tiny-weights", rnorm(30), runif(30) * 1e-300)
  ng("ng/special/integer-x", c(5L, 1L, 4L, 2L, 3L), c(1, 2, 3, 4, 5))
  ng("ng/special/long-w", x[1:10], runif(15))
  ng("ng/special/short-w", x[1:10], runif(7))
  ng("ng/special/n3", c(1, 0, 3))
  ng("ng/special/too-short", c(1, 2))

  # tridiagonal systems: diagonally dominant, random signs and scales
  dominant <- function(name, n, scale = FALSE) {
    a <- runif(n - 1, -1, 1); c <- runif(n - 1, -1, 1)
    b <- sample(c(-1, 1), n, TRUE) * (2.5 + runif(n))
    d <- rnorm(n)
    if (scale) {
      s <- rlnorm(n, 0, 4)
      a <- a * s[-1]; b <- b * s; c <- c * s[-n]; d <- d * s
    }
    tri(name, a, b, c, d)
  }
  for (n in c(1:60, 1000L, 70000L, 1000000L)) {
    dominant(sprintf("tri/n%02d", n), n)
    dominant(sprintf("tri/n%02d-scaled", n), n, scale = TRUE)
  }
  tri("tri/n1000-not-dominant", rnorm(999), rnorm(1000), rnorm(999), rnorm(1000))
  n <- 12; a <- runif(n - 1); b <- 3 + runif(n); c <- runif(n - 1); d <- rnorm(n)
  tri("tri/zero-first-pivot", a, replace(b, 1, 0), c, d)
  tri("tri/zero-later-pivot", c(1, 1), c(1, 1, 4), c(1, 1), c(1, 2, 3))
  tri("tri/negative-zero-pivot", a, replace(b, 1, -0), c, d)
  tri("tri/inf-d", a, b, c, replace(d, 4, Inf))
  tri("tri/inf-b", a, replace(b, 6, Inf), c, d)
  tri("tri/nan-a", replace(a, 3, NaN), b, c, d)
  tri("tri/na-d", a, b, c, replace(d, 7, NA))
  tri("tri/na-and-nan", replace(a, 2, NA), b, replace(c, 9, NaN), d)
  tri("tri/subnormal", a * 2^-1060, b * 2^-1060, c * 2^-1060, d * 2^-1070)
  tri("tri/huge", a * 1e300, b * 1e300, c * 1e300, d * 1e307)
  tri("tri/zero-d", a, b, c, rep(0, n))
  tri("tri/negzero-d", a, b, c, rep(-0, n))
  tri("tri/extra-elements", c(a, 9, 9), b, c(c, 9), c(d, 9, 9, 9))
  tri("tri/short-d", a, b, c, d[1:9])
  tri("tri/short-a-c", a[1:8], b, c[1:5], d)
  tri("tri/n1-empty-d", numeric(), 2, numeric(), numeric())
  tri("tri/integer", 1:4, c(10L, 11L, 12L, 13L, 14L), 4:1, c(1L, 0L, 2L, 0L, 3L))
  tri("tri/logical", TRUE, c(3, 3), FALSE, c(TRUE, TRUE))
  tri("tri/empty-b", 1, numeric(), 1, 1)
  cases
}

# ---------------------------------------------------------------- run
run_case <- function(case) {
  f <- switch(case$f, ng = kestovane::ng_pseudo_response_rcpp, tri = kestovane::solve_tridiag)
  warnings <- character()
  error <- NULL
  value <- withCallingHandlers(
    tryCatch(do.call(f, case$args),
             error = function(e) { error <<- paste(class(e)[1], conditionMessage(e)); NULL }),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings, error = error)
}

run_all <- function(lib, input, output) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(kestovane))
  read_time <- system.time(cases <- readRDS(input))[["elapsed"]]
  results <- vector("list", length(cases))
  names(results) <- names(cases)
  run_time <- system.time(for (name in names(cases)) results[[name]] <- run_case(cases[[name]]))[["elapsed"]]
  so <- getLoadedDLLs()[["kestovane"]][["path"]]
  nan_bits <- function(zero, inf, na) hex(c(zero / zero, inf - inf, -na))
  info <- list(platform = R.version$platform, arch = R.version$arch,
               R = R.version.string, so = so, lib = find.package("kestovane"),
               built = packageDescription("kestovane")$Built,
               read_seconds = read_time, run_seconds = run_time,
               r_nan = nan_bits(0, Inf, NA_real_))
  saveRDS(list(info = info, results = results), output, version = 3, compress = FALSE)
  cat(sprintf("%s: %d cases, read %.1f s, computed %.1f s, library %s\n",
              R.version$platform, length(cases), read_time, run_time, so))
}

# ---------------------------------------------------------------- compare
bits <- function(v) if (is.null(v)) raw() else writeBin(as.double(v), raw(), endian = "little")
hex <- function(v) {
  if (!length(v)) return(character())
  r <- matrix(as.character(writeBin(as.double(v), raw(), endian = "big")), nrow = 8)
  paste0(r[1, ], r[2, ], r[3, ], r[4, ], r[5, ], r[6, ], r[7, ], r[8, ])
}

# kind: "bits" (same bytes, warnings and error), "nan-bits" (the elements that
# differ are NaN on both sides and NA on both or on neither: identical() is
# TRUE), "na-vs-nan" (NaN on both sides, NA on one only), "value" (anything
# else: a finite or infinite value, the sign of a zero, a length, a warning or
# an error).
classify <- function(r, o) {
  if (!identical(r$error, o$error))
    return(list(kind = "value", text = sprintf("error %s vs %s", deparse(r$error), deparse(o$error))))
  if (!identical(r$warnings, o$warnings)) return(list(kind = "value", text = "warnings differ"))
  x <- r$value; y <- o$value
  if (length(x) != length(y) || typeof(x) != typeof(y))
    return(list(kind = "value", text = "length or type differs"))
  if (identical(bits(x), bits(y))) return(list(kind = "bits"))
  differ <- which(colSums(matrix(bits(x), nrow = 8) != matrix(bits(y), nrow = 8)) > 0)
  xd <- x[differ]; yd <- y[differ]
  both_nan <- is.na(xd) & is.na(yd)
  na_vs_nan <- both_nan & (is.nan(xd) != is.nan(yd))
  zero_sign <- !both_nan & xd == 0 & yd == 0
  zero_sign[is.na(zero_sign)] <- FALSE
  other <- !both_nan & !zero_sign
  kind <- if (any(other) || any(zero_sign)) "value" else if (any(na_vs_nan)) "na-vs-nan" else "nan-bits"
  pairs <- if (any(both_nan)) table(paste(hex(xd[both_nan]), "->", hex(yd[both_nan])))
  list(kind = kind, pairs = pairs,
       text = sprintf("%d of %d elements differ: %d NaN on both sides (%d of them NA on one side only), %d sign of zero, %d other; first at [%d]: %s vs %s",
                      length(differ), length(x), sum(both_nan), sum(na_vs_nan), sum(zero_sign),
                      sum(other), differ[1], hex(x[differ[1]]), hex(y[differ[1]])))
}

compare <- function(ref_file, other_file, label, details_file) {
  ref <- readRDS(ref_file); other <- readRDS(other_file)
  stopifnot(identical(names(ref$results), names(other$results)))
  cat(sprintf("reference: %s, %s\nother:     %s, %s\n", ref$info$platform, ref$info$so,
              other$info$platform, other$info$so))
  cat(sprintf("R's own 0/0, Inf-Inf, -NA: reference %s; other %s\n",
              paste(ref$info$r_nan, collapse = " "), paste(other$info$r_nan, collapse = " ")))
  names_ <- names(ref$results)
  kinds <- character(length(names_)); names(kinds) <- names_
  details <- character(); pairs <- integer()
  n_elements <- 0; n_finite <- 0; n_inf <- 0; n_nan <- 0; same_identical <- 0L; finite_cases <- 0L
  for (name in names_) {
    r <- ref$results[[name]]; o <- other$results[[name]]
    v <- r$value
    n_elements <- n_elements + length(v); n_finite <- n_finite + sum(is.finite(v))
    n_inf <- n_inf + sum(is.infinite(v)); n_nan <- n_nan + sum(is.na(v))
    if (any(is.finite(v))) finite_cases <- finite_cases + 1L
    if (identical(r$value, o$value) && identical(r$warnings, o$warnings) && identical(r$error, o$error))
      same_identical <- same_identical + 1L
    d <- classify(r, o)
    kinds[name] <- d$kind
    if (d$kind != "bits") details <- c(details, sprintf("%s %s: %s", d$kind, name, d$text))
    if (!is.null(d$pairs)) for (p in names(d$pairs)) pairs[p] <- (if (is.na(pairs[p])) 0L else pairs[p]) + d$pairs[[p]]
  }
  if (!is.null(details_file)) writeLines(details, details_file)
  n <- length(names_)
  cat(sprintf("%d cases (%d with a finite element); %.0f elements: %.0f finite, %.0f infinite, %.0f NA or NaN in the reference\n",
              n, finite_cases, n_elements, n_finite, n_inf, n_nan))
  count <- function(k) sum(kinds == k)
  cat(sprintf("same bytes: %d; NaN bits only: %d; NA vs NaN: %d; values differ: %d; identical(): %d/%d\n",
              count("bits"), count("nan-bits"), count("na-vs-nan"), count("value"), same_identical, n))
  if (length(pairs)) {
    cat("NaN bit patterns that differ (reference -> other: elements):\n")
    for (p in names(sort(pairs, decreasing = TRUE))) cat(sprintf("  %s: %d\n", p, pairs[[p]]))
  }
  for (k in c("value", "na-vs-nan", "nan-bits")) {
    these <- names_[kinds == k]
    if (!length(these)) next
    shown <- head(these, if (k == "value") 40 else 8)
    cat(sprintf("%s (%d): %s%s\n", k, length(these), paste(shown, collapse = ", "),
                if (length(these) > length(shown)) sprintf(", ... (%d more)", length(these) - length(shown)) else ""))
  }
  value_lines <- grep("^value ", details, value = TRUE)
  for (line in head(value_lines, 20)) cat("DIFF", line, "\n")
  if (length(value_lines) > 20) cat(sprintf("DIFF ... %d more value differences%s\n", length(value_lines) - 20,
                                            if (is.null(details_file)) "" else paste(" in", details_file)))
  gate <- Sys.getenv("CROSS_GATE", "identical")
  passing <- switch(gate, identical = c("bits", "nan-bits"), promise = c("bits", "nan-bits", "na-vs-nan"),
                    bits = "bits", stop("CROSS_GATE must be identical, promise or bits"))
  n_pass <- sum(kinds %in% passing)
  cat(sprintf("%s: %d/%d cases bit-identical (%d/%d to the last bit, NaN bits included)\n",
              label, n_pass, n, count("bits"), n))
  invisible(n_pass == n)
}

if (identical(mode, "inputs")) {
  cases <- make_inputs()
  saveRDS(cases, args[2], version = 3, compress = FALSE)
  cat(sprintf("%d cases written to %s\n", length(cases), args[2]))
} else if (identical(mode, "run")) {
  run_all(args[2], args[3], args[4])
} else if (identical(mode, "compare")) {
  ok <- compare(args[2], args[3], if (length(args) >= 4) args[4] else "other",
                if (length(args) >= 5) args[5] else NULL)
  quit(status = if (ok) 0L else 1L)
} else {
  stop("usage: cross_cases.R inputs OUT | run LIB IN OUT | compare REF OTHER [LABEL]")
}
