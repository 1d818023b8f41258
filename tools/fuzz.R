# Randomized-input driver for the two routines, meant to run under the
# sanitizers and valgrind as well as on a plain build.
#
#   Rscript tools/fuzz.R LIB [CALLS] [SEED]
#
# LIB is the library holding the kestovane to test; CALLS (default 10000) is
# the number of calls, split between the routines; SEED (default 20261220)
# makes the run reproducible. Arguments of every R type and length, short and
# long vectors, and special values (NaN, NA, +-Inf, +-0, subnormals, values
# near the overflow limit, ties, presorted abscissae) are drawn at random.
#
# Each call must return a double vector without attributes of the documented
# length (length(b) or length(x)), or fail with an R error where an error is
# documented. Warnings are muffled. Wherever the plain-R references of the
# tests apply, the finite elements must agree with them bit for bit (-0 and +0
# are told apart) and the pattern of finite elements must be the same; past
# the reach of the dense reference, a pseudo-response must equal, bit for bit
# and NaN and NA included, the one of the same observations presorted by
# order(). The caller's double vectors
# must be left unchanged. Prints one summary line and exits non-zero on any
# violation.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript tools/fuzz.R LIB [CALLS] [SEED]")
.libPaths(c(args[1], .libPaths()))
n_calls <- if (length(args) >= 2) as.integer(args[2]) else 10000L
seed <- if (length(args) >= 3) as.integer(args[3]) else 20261220L
suppressPackageStartupMessages(library(kestovane))
source("tests/testthat/helper-reference.R")

set.seed(seed)

# ---- value and argument generators ----------------------------------------

specials <- c(NaN, NA, Inf, -Inf, 0, -0,
              4.9406564584124654e-324, 2.2250738585072009e-308, # subnormals
              2.2250738585072014e-308, # smallest normal
              .Machine$double.xmax, -.Machine$double.xmax, 1e308, -1e308,
              1e154, 1e-154, 1, -1, 0.5, 3)

draw_values <- function(n, p_special, styles = 1:4) {
  v <- switch(sample(styles, 1),
              rnorm(n),
              runif(n, -10, 10),
              round(rnorm(n, sd = 3)), # small integers: many ties
              rnorm(n) * 10^sample(-300:300, n, replace = TRUE),
              # one sign over hundreds of binades, as p-values are: in long
              # calls the sort's first digit then narrows below a shared sign
              sample(c(-1, 1), 1) * 10^switch(sample(2, 1), runif(n, -100, 100),
                                              runif(n, -300, 0)))
  hit <- runif(n) < p_special
  v[hit] <- sample(specials, sum(hit), replace = TRUE)
  v
}

# Values of a given length, sometimes with specials. A special anywhere in a
# system makes most of its solution non-finite, so half of the calls draw
# none in any argument (see new_call()) and their results can be compared.
clean_call <- FALSE
new_call <- function() clean_call <<- runif(1) < 0.5
draw_numeric <- function(n, styles = 1:4) {
  p <- if (clean_call) 0 else sample(c(0, 0.02, 0.3, 1), 1)
  draw_values(n, p, styles)
}

types <- c("double", "integer", "logical", "raw", "complex",
           "NULL", "character", "list")
coercible <- c("double", "integer", "logical", "raw", "complex")

draw_type <- function() {
  if (runif(1) < 0.8) "double" else sample(types, 1)
}

# The argument of the given type and length, built from the values v.
as_type <- function(v, type) {
  n <- length(v)
  switch(type,
         double = v,
         integer = as.integer(pmax(pmin(round(v), 1e6), -1e6)),
         logical = {
           l <- v != 0
           l[sample(n, n %/% 10)] <- NA
           l
         },
         raw = as.raw(sample(0:255, n, replace = TRUE)),
         complex = complex(real = v,
                           imaginary = if (runif(1) < 0.5) numeric(n) else draw_values(n, 0)),
         "NULL" = NULL,
         character = as.character(v),
         list = as.list(v))
}

# A length near `needed`: mostly exact, sometimes shorter or longer.
near_length <- function(needed) {
  if (runif(1) < 0.8) return(max(needed, 0))
  max(needed + sample(c(-3, -2, -1, 1, 2, 5), 1), 0)
}

draw_order <- function() {
  if (runif(1) < 0.9) sample(0:40, 1) else sample(c(65, 100, 257, 1000, 2000, 1e5), 1)
}

# ---- checks ----------------------------------------------------------------

counts <- c(calls = 0, returned = 0, errors = 0, compared = 0, elements = 0,
            mismatches = 0, violations = 0)
reported <- 0L

report <- function(kind, routine, what, inputs) {
  counts[[kind]] <<- counts[[kind]] + 1
  reported <<- reported + 1L
  if (reported <= 20L) {
    cat(sprintf("%s in %s: %s\n", toupper(kind), routine, what))
    text <- deparse(inputs, control = c("digits17", "niceNames"))
    if (length(text) > 12) text <- c(head(text, 12), "...")
    cat("  inputs (lengths ", paste(lengths(inputs), collapse = ", "), "): ",
        paste(text, collapse = "\n  "), "\n", sep = "")
  }
}

# A copy that shares nothing with v, so that an in-place change shows.
fresh_copy <- function(v) if (is.double(v)) v[seq_along(v)] else v

# How a call is made: plainly, with warnings as errors, or with a handler
# that leaves the call at its first warning.
draw_mode <- function() sample(c("plain", "warn2", "escape"), 1, prob = c(0.9, 0.05, 0.05))

run_call <- function(f, inputs, mode) {
  saved <- lapply(inputs, fresh_copy)
  outcome <- switch(mode,
    plain = tryCatch(withCallingHandlers(
      list(value = do.call(f, inputs)),
      warning = function(w) invokeRestart("muffleWarning")),
      error = function(e) list(error = e)),
    warn2 = {
      op <- options(warn = 2)
      on.exit(options(op))
      tryCatch(list(value = do.call(f, inputs)), error = function(e) list(error = e))
    },
    escape = tryCatch(list(value = do.call(f, inputs)),
                      warning = function(w) list(warned = w),
                      error = function(e) list(error = e)))
  outcome$unchanged <- identical(saved, inputs, num.eq = FALSE)
  outcome
}

# Finite elements identical bit for bit, non-finite ones in the same places.
same_finite <- function(got, expected) {
  fin <- is.finite(expected)
  counts[["elements"]] <<- counts[["elements"]] + sum(fin)
  identical(is.finite(got), fin) && identical(got[fin], expected[fin], num.eq = FALSE)
}

# Where got and expected differ: in their finite elements, or (every_bit) in
# any bit of any element that is not NA or NaN, or in where those are.
describe_difference <- function(got, expected, every_bit = FALSE) {
  bad <- if (every_bit) {
    which(is.na(got) != is.na(expected) |
            (!is.na(expected) & !mapply(identical, got, expected,
                                        MoreArgs = list(num.eq = FALSE))))
  } else {
    which(is.finite(got) != is.finite(expected) |
            (is.finite(expected) & !mapply(identical, got, expected,
                                           MoreArgs = list(num.eq = FALSE))))
  }
  i <- head(bad, 3)
  sprintf("%d of %d elements differ, e.g. at %s: got %s, expected %s",
          length(bad), length(expected), paste(i, collapse = ","),
          paste(sprintf("%.17g", got[i]), collapse = ","),
          paste(sprintf("%.17g", expected[i]), collapse = ","))
}

# Common checks of one outcome; returns TRUE when the value should be compared.
check_outcome <- function(routine, inputs, outcome, expected_length, must,
                          error_pattern) {
  counts[["calls"]] <<- counts[["calls"]] + 1
  if (!outcome$unchanged) {
    report("violations", routine, "an argument was modified in place", inputs)
  }
  if (!is.null(outcome$error)) {
    counts[["errors"]] <<- counts[["errors"]] + 1
    msg <- conditionMessage(outcome$error)
    if (grepl("(converted from warning)", msg, fixed = TRUE)) {
      # options(warn = 2): any warning may end the call first
    } else if (must == "return") {
      report("violations", routine, paste("unexpected error:", msg), inputs)
    } else if (must == "error" && !is.null(error_pattern) &&
               !grepl(error_pattern, msg, fixed = TRUE)) {
      report("violations", routine, paste("wrong error message:", msg), inputs)
    }
    return(FALSE)
  }
  if (!is.null(outcome$warned)) return(FALSE) # left at its first warning
  counts[["returned"]] <<- counts[["returned"]] + 1
  value <- outcome$value
  if (must == "error") {
    report("violations", routine, "returned where an error is documented", inputs)
    return(FALSE)
  }
  if (!is.double(value) || length(value) != expected_length ||
      !is.null(attributes(value))) {
    report("violations", routine, sprintf(
      "returned %s of length %d with attributes %s, expected %d doubles",
      typeof(value), length(value), paste(names(attributes(value)), collapse = ","),
      expected_length), inputs)
    return(FALSE)
  }
  TRUE
}

# The error named by the conversion of the rightmost incompatible argument.
incompatible_message <- function(arg_types) {
  bad <- which(!arg_types %in% coercible)
  if (length(bad) == 0) return(NULL)
  sprintf("Not compatible with requested type: [type=%s; target=double].",
          arg_types[max(bad)])
}

strip <- function(v) { attributes(v) <- NULL; v } # the references attach extras

# ---- the solver --------------------------------------------------------------

fuzz_solver <- function() {
  new_call()
  n <- draw_order()
  arg_types <- c(a = draw_type(), b = draw_type(), c = draw_type(), d = draw_type())
  # Short vectors only for moderate orders: each missing element read is a
  # warning, and a hundred thousand of them would take most of the run.
  lens <- c(a = n - 1, b = n, c = n - 1, d = n)
  if (n <= 1000) {
    lens <- c(a = near_length(n - 1), b = n, c = near_length(n - 1), d = near_length(n))
    if (runif(1) < 0.05) lens[sample(c("a", "c", "d"), 1)] <- 0
  }
  lens <- pmax(lens, 0)
  inputs <- Map(function(len, type) as_type(draw_numeric(len), type), lens, arg_types)
  # Diagonally dominant systems now and then, so that results stay finite.
  if (arg_types[["b"]] == "double" && n > 0 && runif(1) < 0.5) {
    inputs$b <- inputs$b + sign(inputs$b) * 4
  }
  mode <- draw_mode()
  outcome <- run_call(solve_tridiag, inputs, mode)
  msg <- incompatible_message(arg_types)
  must <- if (!is.null(msg) || n == 0) "error" else if (mode == "plain") "return" else "either"
  if (!check_outcome("solve_tridiag", inputs, outcome, n, must,
                     if (!is.null(msg)) msg else "b must have at least one element")) {
    return()
  }
  if (n > 1e4) return() # the reference is plain R: keep the run short
  expected <- suppressWarnings(do.call(thomas_reference, inputs))
  counts[["compared"]] <<- counts[["compared"]] + 1
  if (!same_finite(outcome$value, strip(expected))) {
    report("mismatches", "solve_tridiag", describe_difference(outcome$value, strip(expected)),
           inputs)
  }
}

# ---- the pseudo-response -------------------------------------------------------

# Abscissae: random, with ties, presorted or reversed. Ties make most of the
# result non-finite, so clean calls draw continuous values and get ties only
# where they are put in on purpose.
draw_abscissae <- function(n) {
  x <- draw_numeric(n, if (clean_call) c(1, 2, 2, 4, 5) else 1:5)
  if (n > 1 && runif(1) < 0.3) x[sample(n, n %/% 3 + 1, replace = TRUE)] <- x[sample(n, 1)]
  switch(sample(4, 1), x, sort(x, na.last = TRUE),
         sort(x, decreasing = TRUE, na.last = TRUE), x)
}

fuzz_pseudo <- function() {
  new_call()
  n <- draw_order()
  arg_types <- c(x = draw_type(), w = draw_type())
  w_len <- switch(sample(4, 1), 0, n, near_length(n), sample(0:3, 1))
  if (n > 1000 && w_len > 0) w_len <- n + sample(0:2, 1) # as for the solver
  w_values <- if (runif(1) < 0.5) runif(w_len, 0.1, 10) else draw_numeric(w_len)
  inputs <- list(x = as_type(draw_abscissae(n), arg_types[["x"]]),
                 w = as_type(w_values, arg_types[["w"]]))
  mode <- draw_mode()
  outcome <- run_call(ng_pseudo_response_rcpp, inputs, mode)
  msg <- incompatible_message(arg_types)
  must <- if (!is.null(msg) || n < 3) "error" else if (mode == "plain") "return" else "either"
  pattern <- if (!is.null(msg)) msg else if (n == 0)
    "upper value must be greater than lower value" else NULL
  if (!check_outcome("ng_pseudo_response_rcpp", inputs, outcome, n, must, pattern)) {
    return()
  }
  if (n > 2000) {
    # Too long for the dense reference: the result must then be the one for
    # the observations put in order() beforehand, which checks the sort. Both
    # calls do the same arithmetic on the same values, so every bit agrees
    # but which of NA and NaN comes out (same_but_nan()).
    x <- suppressWarnings(as.double(inputs$x))
    w <- suppressWarnings(as.double(inputs$w))
    o <- order(x, method = "radix")
    presorted <- ng_pseudo_response_rcpp(x[o], if (length(w) == 0) w else w[o])
    counts[["compared"]] <<- counts[["compared"]] + 1
    counts[["elements"]] <<- counts[["elements"]] + sum(is.finite(presorted))
    if (!same_but_nan(outcome$value[o], presorted)) {
      report("mismatches", "ng_pseudo_response_rcpp",
             paste("unlike the presorted input:",
                   describe_difference(outcome$value[o], presorted, every_bit = TRUE)), inputs)
    }
    return()
  }
  expected <- suppressWarnings(pseudo_response_reference(inputs$x, inputs$w))
  counts[["compared"]] <<- counts[["compared"]] + 1
  if (!same_finite(outcome$value, strip(expected))) {
    report("mismatches", "ng_pseudo_response_rcpp",
           describe_difference(outcome$value, strip(expected)), inputs)
  }
}

# ---- the run -------------------------------------------------------------------

for (i in seq_len(n_calls)) {
  if (i %% 2 == 0) fuzz_pseudo() else fuzz_solver()
}
cat(sprintf(paste("fuzz: %d calls, %d returned, %d errors, %d compared (%d finite elements),",
                  "%d mismatches, %d violations\n"),
            counts[["calls"]], counts[["returned"]], counts[["errors"]], counts[["compared"]],
            counts[["elements"]], counts[["mismatches"]], counts[["violations"]]))
quit(status = if (counts[["mismatches"]] + counts[["violations"]] > 0) 1 else 0)
