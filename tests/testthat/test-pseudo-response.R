strip <- function(v) { attributes(v) <- NULL; v }

test_that("known data sets give their exact pseudo-responses", {
  cases <- list(
    list(x = c(0, 1, 2), w = numeric(), f = c(3 / 2, 0, -3 / 2)),
    list(x = c(0, 1, 2, 3), w = numeric(), f = c(5 / 3, -1, 1, -5 / 3)),
    list(x = c(3, 0, 2, 1), w = numeric(), f = c(-5 / 3, 5 / 3, 1, -1)),
    list(x = c(0, 2, 3, 7), w = numeric(), f = c(47, 3, -27, -23) / 59),
    list(x = c(10, 20, 30, 40, 50), w = numeric(), f = c(13 / 80, -3 / 40, 0, 3 / 40, -13 / 80)),
    list(x = c(0, 1, 3, 6, 10), w = numeric(),
         f = c(1203 / 730, -1743 / 1460, -157 / 876, 569 / 4380, -591 / 1460)),
    list(x = c(0, 1, 2, 3), w = c(1, 2, 2, 1), f = c(2, 0, 0, -2)),
    list(x = c(3, 1, 2, 5, 4), w = c(1, 2, 1, 2, 1), f = c(0, 23 / 16, -9 / 4, -23 / 16, 9 / 4)),
    list(x = c(0, 1, 2, 3), w = c(2, 2, 2, 2), f = c(5 / 3, -1, 1, -5 / 3)),
    list(x = c(0, 1, 2, 3), w = c(1, 1, 1, 1, 9), f = c(5 / 3, -1, 1, -5 / 3))
  )
  for (case in cases) {
    got <- ng_pseudo_response_rcpp(case$x, case$w)
    expect_lt(max(abs(got - case$f)), 1e-14, label = deparse(case[c("x", "w")]))
  }
  skip_unless_ieee_double()
  for (case in cases) {
    expect_identical(ng_pseudo_response_rcpp(case$x, case$w),
                     strip(pseudo_response_reference(case$x, case$w)),
                     label = deparse(case[c("x", "w")]))
  }
  # the first weighted five-point value is a rounding residue, not zero
  first <- ng_pseudo_response_rcpp(c(3, 1, 2, 5, 4), c(1, 2, 1, 2, 1))[1]
  expect_true(first != 0 && abs(first) < 1e-15)
})

test_that("random data match the dense formulation bit for bit", {
  skip_unless_ieee_double()
  set.seed(42)
  for (n in c(3:20, 63:66, 100, 257)) {
    x <- runif(n, -10, 10)
    for (w in list(numeric(), runif(n, 0.1, 3), c(rexp(n), 1, 2))) {
      expect_identical(ng_pseudo_response_rcpp(x, w),
                       strip(pseudo_response_reference(x, w)),
                       label = sprintf("n = %d, length(w) = %d", n, length(w)))
    }
  }
  # presorted, reversed and on an integer grid of wide range
  for (x in list(sort(rnorm(80)), rev(sort(rnorm(80))), sample(1e9, 90) * 1e-3)) {
    expect_identical(ng_pseudo_response_rcpp(x), strip(pseudo_response_reference(x)))
  }
  # negative subnormals in [-2^-1022, -2^-1023] have keys with the bit pattern
  # of a signalling NaN, which a move through an x87 register would quiet
  subnormals <- -seq(1.2e-308, 2.2e-308, length.out = 30)
  for (x in list(c(-1.2e-308, 1, -1.5e-308, 2, 0.5), sample(c(subnormals, runif(30))))) {
    expect_identical(ng_pseudo_response_rcpp(x), strip(pseudo_response_reference(x)))
  }
})

test_that("sorted and strictly decreasing input give the values of the sort", {
  # Input already in order, or strictly decreasing, is read where it lies;
  # shapes next to those go through the sort.
  skip_unless_ieee_double()
  set.seed(17)
  sorted <- sort(rnorm(40))
  shapes <- list(
    sorted = sorted,
    sorted_with_ties = sort(sample(c(1:5, 2.5), 40, replace = TRUE)),
    sorted_signed_zeros = c(-1, -0, 0, 0, -0, 1, 2),
    sorted_trailing_nan = c(sorted, NaN, NA, NaN),
    all_nan = c(NaN, NA, NaN, NaN),
    nan_inside_sorted = c(1:10, NaN, 11:20),
    sorted_but_last = c(sorted, -5),
    decreasing = rev(sorted),
    decreasing_three = c(5, 3, 2),
    decreasing_with_tie = c(5, 4, 4, 3, 2, 1),
    decreasing_with_tie_long = c(rev(sorted), sorted[1]),
    decreasing_signed_zeros = c(2, 1, 0, -0, -1),
    decreasing_trailing_nan = c(rev(sorted), NaN)
  )
  for (name in names(shapes)) {
    x <- shapes[[name]]
    for (w in list(numeric(), runif(length(x), 0.5, 2))) {
      expect_identical(value_pattern(ng_pseudo_response_rcpp(x, w)),
                       value_pattern(strip(pseudo_response_reference(x, w))),
                       label = sprintf("%s, length(w) = %d", name, length(w)))
    }
  }
})

test_that("sorted and reversed input keep the dense values with a degenerate observation at any rank", {
  # Input read where it lies forms the rows between the edges as back
  # substitution comes up, two at a time, and the edge rows after it; where
  # a gamma is not finite every row is formed again. A zero weight (a row
  # divided by zero, gamma finite), a huge one (beta overflows: gamma not
  # finite from that row down) or a huge spacing (r underflows to zero) at
  # each sorted rank, for short systems where edge rows and pairs meet.
  skip_unless_ieee_double()
  set.seed(23)
  for (n in 3:9) {
    x <- cumsum(runif(n, 2, 4))
    for (k in seq_len(n)) {
      w <- runif(n, 0.5, 2)
      cases <- list(zero_weight = list(x = x, w = replace(w, k, 0)),
                    negative_zero_weight = list(x = x, w = replace(w, k, -0)),
                    huge_weight = list(x = x, w = replace(w, k, 1.7e308)),
                    huge_spacing = list(x = c(x[seq_len(k - 1)], x[k:n] + 1e308), w = w))
      for (name in names(cases)) {
        for (reversed in c(FALSE, TRUE)) {
          o <- if (reversed) rev(seq_len(n)) else seq_len(n)
          cx <- cases[[name]]$x[o]
          cw <- cases[[name]]$w[o]
          weight_sets <- if (name == "huge_spacing") list(cw, numeric()) else list(cw)
          for (weights in weight_sets) {
            expect_identical(value_pattern(ng_pseudo_response_rcpp(cx, weights)),
                             value_pattern(strip(pseudo_response_reference(cx, weights))),
                             label = sprintf("n = %d, %s at rank %d%s%s", n, name, k,
                                             if (reversed) ", reversed" else "",
                                             if (length(weights)) "" else ", unweighted"))
          }
        }
      }
    }
  }
})

test_that("permuting observations permutes the result", {
  set.seed(7)
  for (n in c(5, 30, 200)) {
    x <- rnorm(n); w <- runif(n)
    perm <- sample(n)
    expect_identical(ng_pseudo_response_rcpp(x[perm], w[perm]),
                     ng_pseudo_response_rcpp(x, w)[perm])
  }
})

test_that("degenerate data give the dense formulation's non-finite values", {
  set.seed(3)
  ties <- function(n) sample(c(0, 1, 2.5, 4), n, replace = TRUE)
  cases <- list(
    equal_abscissae = list(x = c(0, 1, 1, 2, 3), w = numeric()),
    many_ties = list(x = ties(100), w = runif(100)),
    zero_weight = list(x = 1:6, w = c(1, 0, 1, 1, 0, 1)),
    # -0 and 0 tie, so their input order decides the sign of the zero spacing
    signed_zeros = list(x = c(0, -0, 1, 2, 3), w = c(1, 3, 1, 2, 1)),
    signed_zeros_long = list(x = c(0, -0, 1:88), w = c(1, 3, runif(88))),
    ties_long = list(x = c(1:40, 20.5, 20.5, 41:70), w = c(runif(40), 1, 3, runif(30))),
    huge_spacings = list(x = c(-1.7e308, -1e308, 0, 1e308, 1.7e308), w = numeric()),
    huge_weights = list(x = 1:8, w = c(1, 1, 1.5e308, 1.7e308, 1, 1, 1, 1)),
    subnormal_spacings = list(x = c(0, 5e-324, 1e-323, 2e-323, 1), w = numeric()),
    infinite_abscissa = list(x = c(0, 1, 2, Inf, 3), w = numeric()),
    nan_abscissae = list(x = c(2, NaN, 0, NA, 1, 3), w = numeric()),
    nan_abscissae_long = list(x = c(runif(70), NaN, NA, runif(5)), w = numeric())
  )
  got <- lapply(cases, function(case) expect_silent(ng_pseudo_response_rcpp(case$x, case$w)))
  skip_unless_ieee_double()
  for (name in names(cases)) {
    expected <- pseudo_response_reference(cases[[name]]$x, cases[[name]]$w)
    expect_identical(value_pattern(got[[name]]), value_pattern(strip(expected)), label = name)
  }
})

test_that("a non-finite band solution spreads through the product as in the dense one", {
  # a NaN in gamma makes every value NaN
  expect_true(all(is.nan(ng_pseudo_response_rcpp(c(1:6, 1e308, 1.7e308)))))
  skip_unless_ieee_double()
  # huge weights overflow the back substitution: gamma is infinite in its
  # first two elements only, and 0 * Inf turns every row outside their band
  # into NaN while the band rows stay infinite
  x <- c(0.01, 0.02, 0.03, 0.13, 0.23, 1.23, 1.33, 1.34)
  w <- c(-1, 1.6e308, 1.6e308, -1.2e308, 8e307, -1, 8e307, -8e307)
  expected <- pseudo_response_reference(x, w)
  gamma <- attr(expected, "gamma")
  expect_true(all(is.infinite(gamma[1:2])) && all(is.finite(gamma[-(1:2)])))
  got <- ng_pseudo_response_rcpp(x, w)
  expect_identical(value_pattern(got), value_pattern(strip(expected)))
  expect_true(any(is.infinite(got)) && any(is.nan(got)))
})

test_that("a short weight vector warns once per missing weight and reads NA", {
  cases <- list(list(x = c(3, 1, 2, 5, 4), w = c(1, 2)),
                list(x = c(0, 1, 2, 3), w = 1),
                list(x = 70:1, w = runif(60)),
                list(x = c(1:30, NaN), w = runif(20)),
                list(x = sample(40), w = runif(25)))
  expected <- lapply(cases, function(case) pseudo_response_reference(case$x, case$w))
  got <- lapply(cases, function(case) with_warnings(ng_pseudo_response_rcpp(case$x, case$w)))
  for (i in seq_along(cases)) {
    expect_identical(attr(got[[i]], "warnings"), attr(expected[[i]], "warnings"))
  }
  skip_unless_ieee_double()
  for (i in seq_along(cases)) {
    expect_identical(value_pattern(got[[i]]), value_pattern(strip(expected[[i]])))
  }
})

test_that("too few observations are errors raised from C++", {
  cases <- data.frame(
    n = 0:2,
    class = c("std::range_error", "std::invalid_argument", "std::invalid_argument"),
    message = c("upper value must be greater than lower value",
                "at least 3 observations are needed", "at least 3 observations are needed")
  )
  for (i in seq_len(nrow(cases))) {
    for (w in list(numeric(), c(1, 1))) {
      err <- expect_error(ng_pseudo_response_rcpp(seq_len(cases$n[i]), w))
      expect_identical(conditionMessage(err), cases$message[i])
      expect_identical(class(err), c(cases$class[i], "C++Error", "error", "condition"))
    }
  }
})

test_that("arguments are converted like the solver's, w before x", {
  expect_identical(ng_pseudo_response_rcpp(0:3, c(TRUE, TRUE, TRUE, TRUE)),
                   ng_pseudo_response_rcpp(c(0, 1, 2, 3)))
  expect_error(ng_pseudo_response_rcpp("a", list(1)),
               "Not compatible with requested type: [type=list; target=double].",
               fixed = TRUE)
  expect_error(ng_pseudo_response_rcpp(NULL),
               "Not compatible with requested type: [type=NULL; target=double].",
               fixed = TRUE)
})

test_that("the caller's vectors are left unchanged", {
  x <- c(3, 1, 2, 5, 4); w <- c(1, 2, 1, 2, 1)
  x_copy <- x + 0; w_copy <- w + 0
  ng_pseudo_response_rcpp(x, w)
  expect_identical(list(x, w), list(x_copy, w_copy))
})

test_that("long inputs are ordered as order() orders them", {
  # Sorting x beforehand must change nothing but the positions: this holds
  # only if the internal order is order()'s stable order, ties and NaN last.
  # (n is long enough for the sort's wide first digit, in both its forms)
  set.seed(11)
  n <- 70000
  samples <- list(
    uniform = runif(n),
    normal = rnorm(n) * 1e3,
    few_values = sample(c(-2, -0, 0, 0.5, 3), n, replace = TRUE),
    integers = sample(1e6, n, replace = TRUE) - 5e5,
    # distinct integers from 2^17 + 1 to 2^18, whose keys differ in their
    # low 18 bits only
    narrow_integers = sample(2^17, n) + 2^17,
    wide = sample(c(-1, 1), n, replace = TRUE) * 10^runif(n, -300, 300),
    # one sign over hundreds of binades: the first digit narrows to 11 bits
    # below a shared sign bit
    wide_positive = 10^runif(n, -100, 100),
    wide_negative = -10^runif(n, -300, 0),
    p_values_with_na = sample(c(10^runif(n - 1, -300, 0), NA)),
    specials = sample(c(runif(n - 8), NaN, NA, Inf, -Inf, 5e-324, -5e-324, 0, -0)),
    # orders with local steps, which are read through where they lie: sorted
    # chunks shuffled, two sorted halves interleaved, local jitter
    chunks = unlist(split(sort(rnorm(n)), rep(1:70, each = n / 70))[sample(70)], use.names = FALSE),
    interleaved = as.vector(rbind(sort(runif(n / 2)), sort(runif(n / 2)))),
    jitter = seq_len(n) + rnorm(n, 0, 3)
  )
  for (name in names(samples)) {
    x <- samples[[name]]
    w <- runif(n)
    o <- order(x, method = "radix")
    # the same arithmetic on the same values: the same bits
    expect_true(same_but_nan(ng_pseudo_response_rcpp(x, w)[o], ng_pseudo_response_rcpp(x[o], w[o])),
                label = name)
  }
})

test_that("long inputs give the band formulation's values across the pieces of work", {
  # Rows are formed and solved two at a time within each piece of 65536 rows
  # of work; rows left over at a piece's end, or at the ends of the system,
  # are done one at a time. Lengths that leave one row over, or none, at the
  # pieces' edges, in sorted, reversed and shuffled order. Shuffled input of
  # more than 2^14 observations is solved block by block (1024 rows, m = n -
  # 2 of them), each block's elimination formed again beside the back
  # substitution of the block above: lengths whose last block is full, one
  # row, two rows or one short.
  set.seed(31)
  piece <- 65536
  block_ends <- 16 * 1024 + 2 + c(0, 1, 2, 1023)
  grid <- expand.grid(n = c(block_ends, piece + 3, piece + 4, 2 * piece + 5),
                      weighted = c(FALSE, TRUE))
  for (i in seq_len(nrow(grid))) {
    n <- grid$n[i]
    x <- rnorm(n)
    w <- if (grid$weighted[i]) runif(n, 0.5, 2) else numeric()
    expected <- banded_pseudo_response_reference(x, w)
    label <- paste("n =", n, if (grid$weighted[i]) "weighted" else "unweighted")
    # (bit for bit, signed zeros included)
    expect_true(identical(ng_pseudo_response_rcpp(x, w), expected, num.eq = FALSE), label = label)
    for (o in list(order(x), order(x, decreasing = TRUE))) {
      got <- ng_pseudo_response_rcpp(x[o], if (length(w)) w[o] else w)
      expect_true(identical(got, expected[o], num.eq = FALSE), label = label)
    }
  }
})

test_that("a non-finite gamma at the bottom of a long system spreads as in the dense product", {
  # Huge weights at the smallest abscissae overflow back substitution in
  # gamma[1:2] alone (the short case above); a long tail above them puts that
  # in the last block the shuffled input's product reaches, after blocks of
  # finite gamma. Every row but one is NaN, that one infinite, in input order
  # as where the input is sorted.
  skip_unless_ieee_double()
  n <- 70000
  x <- c(0.01, 0.02, 0.03, 0.13, 0.23, 1.23, 1.33, 1.34, 1.34 + seq_len(n - 8))
  w <- c(-1, 1.6e308, 1.6e308, -1.2e308, 8e307, -1, 8e307, -8e307, rep(1, n - 8))
  sorted <- ng_pseudo_response_rcpp(x, w)
  expect_identical(value_pattern(sorted[1:3]), value_pattern(c(NaN, Inf, NaN)))
  expect_true(all(is.nan(sorted[-2])))
  set.seed(41)
  p <- sample(n)
  expect_identical(value_pattern(ng_pseudo_response_rcpp(x[p], w[p])), value_pattern(sorted[p]))
  # One more point below puts the overflow in gamma[2:3]: gamma[1:3] are
  # not finite, two apart, and the row they all lie in the band of keeps an
  # infinite value. (Shuffled input of more than 2^14 observations is solved
  # by blocks.)
  k <- 20000
  x <- c(-0.36, 0.01, 0.02, 0.03, 0.13, 0.23, 1.23, 1.33, 1.34, 1.34 + 0.9 * seq_len(k))
  w <- c(1, -1, 1.6e308, 1.6e308, -1.2e308, 8e307, -1, 8e307, -8e307, rep(1, k))
  sorted <- ng_pseudo_response_rcpp(x, w)
  expect_identical(value_pattern(sorted[1:4]), value_pattern(c(NaN, NaN, Inf, NaN)))
  p <- sample(length(x))
  expect_true(same_but_nan(ng_pseudo_response_rcpp(x[p], w[p]), sorted[p]))
  # Weights that overflow gamma[1] alone, with every alpha = w / h finite:
  # the rows from the fourth on are NaN only through the zero column before
  # their band, which the shuffled input's product forms in its last block.
  x <- c(0, 0.0211676877473998, 0.445633593328688, 1.07507959163061, 1.10753452567103,
         1.13740973587089, 1.17207558373813, 1.32459551906921)
  w <- c(1.23695756554396e308, 1.70725184719013e308, -1.10887955202042e308, 1.17078938370105,
         -0.643822552170604, -1.68878429732285, 1.0094824860571, -0.831608313252218)
  x <- c(x, x[8] + seq_len(k))
  w <- c(w, rep(1, k))
  sorted <- ng_pseudo_response_rcpp(x, w)
  expect_true(all(is.nan(sorted[4:10])))
  p <- sample(length(x))
  expect_identical(value_pattern(ng_pseudo_response_rcpp(x[p], w[p])), value_pattern(sorted[p]))
})

test_that("degenerate data in long shuffled input give the values of the same data sorted", {
  # Shuffled input of more than 2^14 observations is solved by blocks, which
  # stop early where every value is NaN and set the rows a non-finite gamma
  # reaches at the end; sorted input is solved in one sweep. Each pattern
  # sits at the bottom, in the middle or at the top of a long sorted run,
  # whose order is then shuffled.
  set.seed(17)
  n <- 20000
  patterns <- list(
    equal_abscissae = list(x = c(1, 1), w = c(1, 1)),
    zero_weight = list(x = c(0.25, 0.5), w = c(0, 1)),
    huge_weights = list(x = c(0.01, 0.02, 0.03), w = c(1.6e308, 1.6e308, -1.2e308)),
    nan_abscissa = list(x = NaN, w = 1),
    na_weight = list(x = 0.5, w = NA),
    infinite_abscissa = list(x = Inf, w = 1),
    signed_zeros = list(x = c(-0, 0), w = c(3, 1))
  )
  for (name in names(patterns)) {
    pattern <- patterns[[name]]
    for (at in c(0, n / 2, n)) {
      base <- as.double(seq_len(n))
      x <- c(base[seq_len(at)], at + pattern$x, base[at + seq_len(n - at)] + 2)
      w <- c(rep(1, at), pattern$w, runif(n - at, 0.5, 2))
      p <- sample(length(x))
      x <- x[p]
      w <- w[p]
      # (the stable order, as the routine's: ties keep their input order)
      o <- order(x, method = "radix")
      sorted <- ng_pseudo_response_rcpp(x[o], w[o])
      got <- ng_pseudo_response_rcpp(x, w)
      expect_true(same_but_nan(got[o], sorted), label = paste(name, "at", at))
    }
  }
})

test_that("special values where the parts of the block solve meet give the values of the data sorted", {
  # Shuffled input of more than 2^14 observations is solved by blocks of 1024
  # rows (m = n - 2 of them). Each block below the top two is formed again in
  # two halves of 512 rows: the lower one beside the back substitution of the
  # block two above, the upper one beside that of the block above, each time
  # in the other lane of the same pair operations (block 1's upper half
  # alone). The top block, the one below it and the next one's lower half
  # come from the plain steps, as does the product of a block with a
  # non-finite gamma. Patterns that make c', d', gamma or the values
  # non-finite, at ranks where those parts meet, for a top block of 1, 2,
  # 1023 and 1024 rows and an odd and an even count of blocks; sorted input
  # is solved in one sweep.
  set.seed(29)
  patterns <- list(
    huge_weights = list(x = c(0.01, 0.02, 0.03), w = c(1.6e308, 1.6e308, -1.2e308)),
    equal_abscissae = list(x = c(1, 1), w = c(1, 1)),
    zero_weight = list(x = c(0.25, 0.5), w = c(0, 1)),
    tiny_spacing = list(x = c(0.5, 0.5 + 2^-50), w = c(1e300, 1e300))
  )
  for (n in 16 * 1024 + 2 + c(0, 1, 2, 1023, 1025, 1536)) {
    top <- (n - 3) %/% 1024
    starts <- c(1:3, top %/% 2, top - 2, top - 1, top) * 1024
    for (rank in sort(unique(c(starts, starts - 512)))) {
      for (name in names(patterns)) {
        pattern <- patterns[[name]]
        at <- min(rank + sample(-3:1, 1), n - length(pattern$x))
        base <- as.double(seq_len(n - length(pattern$x)))
        x <- c(base[seq_len(at)], at + pattern$x, base[-seq_len(at)] + 2)
        w <- c(runif(at, 0.5, 2), pattern$w, runif(n - length(pattern$x) - at, 0.5, 2))
        p <- sample(n)
        label <- paste(name, "at", at, "of", n)
        expect_true(same_but_nan(ng_pseudo_response_rcpp(x[p], w[p]), ng_pseudo_response_rcpp(x, w)[p]),
                    label = label)
        expect_true(same_but_nan(ng_pseudo_response_rcpp(x[p]), ng_pseudo_response_rcpp(x)[p]),
                    label = paste(label, "unweighted"))
      }
    }
  }
})

test_that("each block of the solve of shuffled input starts from the elimination's state", {
  # Shuffled input is solved block by block from the state the forward
  # sweep kept at every 1024th row. An error in that state fades by a
  # constant factor a row, so it reaches the next block only where the
  # weights fall by hundreds of orders of magnitude at the block's start.
  # (Shuffled input of more than 2^14 observations is solved by blocks.)
  set.seed(13)
  n <- 20000
  for (cut in c(2049, 2050, 2100)) {
    x <- as.double(seq_len(n))
    w <- ifelse(seq_len(n) <= cut, 1e300, 1e-300)
    p <- sample(n)
    expect_true(identical(ng_pseudo_response_rcpp(x[p], w[p]), ng_pseudo_response_rcpp(x, w)[p],
                          num.eq = FALSE), label = paste("weights falling at", cut))
  }
})

test_that("a long bucket of the sort is split by its top bits and sorted part by part", {
  # 200002 values that share the first pass's digit (a bucket longer than
  # the sort keeps whole), two of which (1.0101 after 1.0100 in the input's
  # order reversed) fall in one short part of the split.
  set.seed(204)
  n <- 200000
  x <- c(sample(1 + seq_len(n) * 2^-40), 1.0101, 1.0100, c(0.25, 0.5, 3, 7, 100, 1000))
  o <- order(x, method = "radix")
  w <- runif(length(x), 0.5, 2)
  expect_true(same_but_nan(ng_pseudo_response_rcpp(x)[o], ng_pseudo_response_rcpp(x[o])))
  expect_true(same_but_nan(ng_pseudo_response_rcpp(x, w)[o], ng_pseudo_response_rcpp(x[o], w[o])))
})

test_that("unweighted input whose sort finishes beside the sweep gives the values of it sorted", {
  # Unweighted, the buckets of the sort's first pass are finished one by one
  # beside the forward sweep of the solve by blocks, which waits for the
  # places its rows read; the same input sorted is read where it lies.
  set.seed(29)
  n <- 70000
  samples <- list(
    # one bucket holding a third of the input, all ties
    ties_in_one_bucket = c(rep(1.5, n / 3), runif(n - n / 3)),
    # powers of two in binades of their own: buckets of one key each
    one_key_buckets = c(runif(n - 1000), 2^(1:1000)),
    # values at the edges of buckets (binade starts) and non-finite ones
    # last and first in the order
    bucket_edges = c(runif(n - 40) * 4, rep(c(0.5, 1, 2, -0, 0, Inf, -Inf, NaN, NA, 4), 4)),
    # the same edges once each, where every value stays finite
    binade_starts = c(runif(n - 4) * 4, 0.5, 1, 2, 4),
    # a bucket longer than the sort keeps whole, among short ones
    split_bucket = c(1 + seq_len(n) * 2^-40, rnorm(n)),
    # many blocks: the sort lags the sweep and catches up at their starts
    many_blocks = rnorm(5 * n),
    # the first window of the order steps close by, the rest far
    close_first_window = c(seq_len(5000) / 1e4, runif(n) + 1)
  )
  for (name in names(samples)) {
    x <- samples[[name]]
    x <- if (name == "close_first_window") c(x[1:5000], sample(x[-(1:5000)])) else sample(x)
    o <- order(x, method = "radix")
    expect_true(same_but_nan(ng_pseudo_response_rcpp(x)[o], ng_pseudo_response_rcpp(x[o])),
                label = name)
  }
})

test_that("long weighted input gives the values of the same input sorted", {
  # Weights far beyond the cache, read through the order as the solve comes
  # to them.
  skip_on_cran()
  set.seed(43)
  n <- 2^22 + 3
  x <- rnorm(n)
  w <- runif(n, 0.5, 2)
  o <- order(x, method = "radix")
  expect_true(identical(ng_pseudo_response_rcpp(x, w)[o], ng_pseudo_response_rcpp(x[o], w[o]),
                        num.eq = FALSE))
})

test_that("one NA or NaN abscissa or weight makes every value NA or NaN", {
  # the abscissa sorts last and its spacing reaches every row of the band
  # solve; a weight reaches mu, and through the solve every row again. Which
  # of NA and NaN comes out is left to the arithmetic, as everywhere in R.
  set.seed(5)
  grid <- expand.grid(n = c(3, 4, 10, 200), missing = c(NA, NaN), where = c("first", "middle", "last"),
                      what = c("x", "w"), weighted = c(FALSE, TRUE), stringsAsFactors = FALSE)
  grid <- grid[grid$what == "x" | grid$weighted, ]
  for (i in seq_len(nrow(grid))) {
    g <- grid[i, ]
    x <- runif(g$n)
    w <- if (g$weighted) runif(g$n, 0.5, 2) else numeric()
    # a position in sorted order: the smallest, a middle and the largest abscissa
    at <- order(x)[switch(g$where, first = 1, middle = g$n %/% 2 + 1, last = g$n)]
    if (g$what == "x") x[at] <- g$missing else w[at] <- g$missing
    got <- expect_silent(ng_pseudo_response_rcpp(x, w))
    expect_true(length(got) == g$n && all(is.na(got)), label = paste(names(g), g, collapse = ", "))
  }
})

test_that("input almost in order gives the values of the dense formulation", {
  # From n = 256 on, up to 8 sorted runs are merged, and one long
  # non-decreasing run with values displaced from it is sorted by taking the
  # displaced values out and merging them back; other input goes to the full
  # sort.
  skip_unless_ieee_double()
  set.seed(23)
  n <- 300
  run <- function() sort(runif(n, -1, 1))
  sorted_runs <- function(count) {
    x <- round(runif(n, -1, 1), 1)
    unlist(lapply(split(x, cut(seq_len(n), count)), sort), use.names = FALSE)
  }
  shapes <- list(
    first_too_high = function() { x <- run(); x[1] <- 5; x },
    first_two_too_high = function() { x <- run(); x[1:2] <- c(5, 6); x },
    last_too_low = function() { x <- run(); x[n] <- -5; x },
    last_two_too_low = function() { x <- run(); x[n - 1:0] <- c(-6, -5); x },
    # a high value just before a low one: the run's last value is dropped only
    # after the low one has gone to the side list
    high_then_low = function() { x <- run(); x[100:101] <- c(5, -5); x },
    rising_pair_too_high = function() { x <- run(); x[150:151] <- c(3, 4); x },
    few_replaced = function() { x <- run(); at <- sample(n, 6); x[at] <- runif(6, -1, 1); x },
    late_arrivals = function() { x <- run(); at <- sample(10:n, 5); x[at] <- x[at - 9]; x[at] <- x[at] - 1e-9; x },
    appended_batch = function() c(sort(runif(n - 30, -1, 1)), sort(runif(30, -1, 1))),
    # more than one in eight out of place: the full sort
    many_replaced = function() { x <- run(); at <- sample(n, n %/% 4); x[at] <- runif(length(at), -1, 1); x },
    interleaved_halves = function() as.vector(rbind(sort(runif(n / 2)), sort(runif(n / 2)))),
    # NA and NaN: in the run, at its end, displaced, at the start
    nan_in_run = function() { x <- run(); x[c(40, 200)] <- x[c(40, 200) - 1]; x[120] <- NaN; x },
    nan_first = function() { x <- run(); x[1] <- NA; x },
    nan_displaced_and_last = function() { x <- run(); x[c(77, n)] <- c(-3, NaN); x },
    ties_displaced = function() { x <- round(run(), 1); x[c(10, 290)] <- c(0.5, -0.5); x },
    signed_zeros_displaced = function() { x <- run(); x[c(5, 260)] <- c(0, -0); x[150] <- -0; x },
    # a few sorted runs are merged; ties (-0 and 0 among them) across runs
    # keep input order, and each run's NaN and NA go last, run by run
    sorted_runs = function() sorted_runs(4),
    eight_sorted_runs = function() sorted_runs(8),
    nine_sorted_runs = function() sorted_runs(9),
    # two runs that overlap in a short stretch: the rest is copied as it is
    pair_swapped = function() { x <- run(); x[150:151] <- x[151:150]; x },
    stretch_moved_up = function() { x <- run(); x[c(101:110, 111:120)] <- x[c(111:120, 101:110)]; x },
    runs_with_nan_ends = function() c(sort(runif(100)), NaN, sort(runif(100)), NA, NaN, sort(runif(97))),
    runs_of_one = function() c(sort(runif(150)), -1, sort(runif(148)), -1),
    # the first run's NaN begin the second run, whose numbers lie above it
    nan_between_runs = function() c(sort(runif(150)), NaN, sort(runif(149)) + 2),
    nan_between_overlapping_runs = function() c(sort(runif(150)), NA, sort(runif(149)))
  )
  grid <- expand.grid(shape = names(shapes), weighted = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(grid))) {
    x <- shapes[[grid$shape[i]]]()
    w <- if (grid$weighted[i]) runif(n, 0.5, 2) else numeric()
    expect_identical(value_pattern(ng_pseudo_response_rcpp(x, w)),
                     value_pattern(strip(pseudo_response_reference(x, w))),
                     label = paste(grid$shape[i], if (grid$weighted[i]) "weighted" else "unweighted"))
  }
})

test_that("runs and displaced values at the interrupt pieces' edges keep their order", {
  # Positions 65535 and 65536 are where the split, its merge and the merge
  # of sorted runs start a new piece of work; runs that end or begin there
  # and values displaced there must come out in order()'s order.
  set.seed(29)
  edge <- 65536
  n <- 9 * edge + 17
  run <- function(m) sort(rnorm(m))
  shapes <- list(
    # batches short enough for the split, over the same range as the run: the
    # run's last values cannot make way past the many displaced before them
    batch_from_edge = function() c(run(8 * edge), run(n - 8 * edge)),
    batch_to_edge = function() c(run(8 * edge + 17), run(edge)),
    low_at_edge = function() { x <- run(n); x[edge + 1] <- -10; x },
    high_before_edge = function() { x <- run(n); x[edge] <- 10; x },
    low_before_edge = function() { x <- run(n); x[edge] <- -10; x },
    high_at_edge = function() { x <- run(n); x[edge + 1] <- 10; x },
    first_too_high = function() { x <- run(n); x[1] <- 10; x },
    last_too_low = function() { x <- run(n); x[n] <- -10; x },
    one_percent_replaced = function() { x <- run(n); at <- sample(n, n %/% 100); x[at] <- rnorm(length(at)); x },
    late_arrivals = function() { x <- cumsum(rexp(n)); at <- sample(n, n %/% 100); x[at] <- x[at] - rexp(length(at), 1 / 20); x },
    nan_at_edges = function() { x <- run(n); x[c(edge, edge + 1, 2 * edge)] <- c(NaN, NA, NaN); x },
    # sorted runs that end at the pieces' edges, and one past them
    runs_to_edges = function() unlist(lapply(split(rnorm(n), pmin((seq_len(n) - 1) %/% edge, 7)), sort), use.names = FALSE),
    runs_past_edges = function() unlist(lapply(split(rnorm(n), pmin(seq_len(n) %/% edge, 7)), sort), use.names = FALSE),
    pair_swapped_at_edge = function() { x <- run(n); x[edge + 0:1] <- x[edge + 1:0]; x },
    runs_with_nan_at_edges = function() { x <- c(run(edge - 1), NaN, run(edge), NA, run(n - 2 * edge - 1)); x }
  )
  grid <- expand.grid(shape = names(shapes), weighted = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(grid))) {
    x <- shapes[[grid$shape[i]]]()
    w <- if (grid$weighted[i]) runif(n, 0.5, 2) else numeric()
    o <- order(x, method = "radix")
    expect_identical(value_pattern(ng_pseudo_response_rcpp(x, w)[o]),
                     value_pattern(ng_pseudo_response_rcpp(x[o], if (grid$weighted[i]) w[o] else w)),
                     label = paste(grid$shape[i], if (grid$weighted[i]) "weighted" else "unweighted"))
  }
})
