# Calls ng_pseudo_response_rcpp and solve_tridiag of two builds on the same
# generated inputs and compares what they give, bit for bit. Run through
# tools/same_bits.sh, which builds both, or as
#   Rscript tools/same_bits.R OLD_LIBRARY NEW_LIBRARY [CASES]
# CASES (default 3000) sizes the run: the families that cover every route
# share CASES cases, and those chosen by the paths of the long sort, the
# block solve and the sorted route add about a third as many again (1080 at
# the default); 300 is a quick look. Each case
# draws its inputs from a seed of its own, so a case is the same from one run
# to the next with the same CASES; KESTOVANE_SAME_BITS_SEEDS (comma-separated
# seeds) runs only those cases of the list, and KESTOVANE_SAME_BITS_SAVE (a
# directory) keeps the arguments of each case that differs, or differs only in
# the allowed ways, there as SEED.rds, a list of the routine ("pseudo" or
# "tridiag") and its arguments, for a reproducer.
#
# For each case the two results must agree: every finite value, infinity and
# zero to the bit (-0 against +0 differs), NA or NaN in the same places, the
# same warnings (class and message, in order, as many) and the same error
# (class and message). Which of NA and NaN, and a NaN's sign and payload, may
# differ: such cases are counted apart and do not fail the run. The caller's
# vectors must be left as they were. The last line is "same bits: N cases,
# N differ"; the exit status is 1 if any differ.
#
# The inputs are chosen by the paths the code takes: the route of each kind of
# input (sorted, strictly decreasing, read through the order, solved by
# blocks), the sizes at the edges of those routes, of the blocks of the block
# solve and of the pieces between R's chances to interrupt, special values of
# x and w at chosen sorted ranks (ties, zero, negative and non-finite weights,
# huge and infinite abscissae, spacings and sums that overflow), and the
# argument errors and warnings of both routines. Beyond those, families laid
# out by the long sort's buckets (the first digit of 16 bits or of 11, one
# that holds every bit, buckets of one key or ties, a largest bucket beyond
# what the result's storage holds, bucket edges on and just off block edges
# and the order's sampled windows, special values in buckets of their own),
# by the block solve's blocks (n about multiples of 1024 and 2048, zero,
# huge and missing weights on either side of a block edge) and by the sorted
# route's question (ascending, strictly decreasing, and either but for a NaN
# or a tie, from 1 observation on), by the block solve's back pass (the top
# block's size, specials where a half block's chain starts) and by the sorted
# routes' back pass (n from 5, a special at any rank).
#
# Both libraries are loaded into this process as copies under their own file
# names. Their R_init_ function is named after the package, so it does not
# run for the copies and nothing is registered: the routines are looked up by
# their symbols.
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% 2:3) {
  stop("usage: Rscript tools/same_bits.R OLD_LIBRARY NEW_LIBRARY [CASES]")
}
n_cases <- if (length(args) == 3L) as.integer(args[[3L]]) else 3000L
if (is.na(n_cases) || n_cases < 1L) stop("CASES must be a positive number: ", args[[3L]])
only_seeds <- Sys.getenv("KESTOVANE_SAME_BITS_SEEDS")
only_seeds <- if (nzchar(only_seeds)) as.integer(strsplit(only_seeds, ",")[[1L]]) else NULL
shown_at_most <- 10L
save_dir <- Sys.getenv("KESTOVANE_SAME_BITS_SAVE")

# (the builds call into Rcpp's own library)
invisible(loadNamespace("Rcpp"))
load_build <- function(library, label) {
  so <- file.path(tempdir(), paste0("same_bits_", label, ".so"))
  file.copy(file.path(library, "kestovane", "libs", "kestovane.so"), so, overwrite = TRUE)
  dyn.load(so)
  package <- paste0("same_bits_", label)
  list(pseudo = getNativeSymbolInfo("_kestovane_ng_pseudo_response_rcpp", PACKAGE = package),
       tridiag = getNativeSymbolInfo("_kestovane_solve_tridiag", PACKAGE = package))
}
builds <- list(old = load_build(args[[1L]], "old"), new = load_build(args[[2L]], "new"))

# ---- Values -----------------------------------------------------------------

bits_of <- function(v) {
  writeBin(as.double(v), raw(), size = 8L, endian = "big")
}
hex_of <- function(v) {
  if (!length(v)) return(character())
  bytes <- matrix(as.character(bits_of(v)), nrow = 8L)
  apply(bytes, 2L, paste, collapse = "")
}
double_of_hex <- function(hex) {
  bytes <- as.raw(strtoi(substring(hex, seq(1L, 15L, 2L), seq(2L, 16L, 2L)), 16L))
  readBin(bytes, "double", size = 8L, endian = "big")
}
show_value <- function(v) {
  if (is.na(v)) return(sprintf("%s (%s)", hex_of(v), if (is.nan(v)) "NaN" else "NA"))
  sprintf("%s (%s)", hex_of(v), format(v, digits = 17L))
}

tiny <- 4.9406564584124654e-324 # the smallest subnormal
subnormal <- 2.2250738585072009e-308 # the largest
huge <- .Machine$double.xmax
negative_nan <- double_of_hex("fff8000000000000")
payload_nan <- double_of_hex("7ff4000000000123") # (a signalling NaN's bits)
specials <- c(NA, NaN, negative_nan, payload_nan, Inf, -Inf, 0, -0, tiny, -tiny, subnormal,
              2.2250738585072014e-308, huge, -huge, 1e308, -1e308, 1e154, 1e-154, 1, -1, 0.5)

# ---- Cases ------------------------------------------------------------------
#
# A case is a list: the routine ("pseudo" or "tridiag"), the family that made
# it, its seed, its arguments and a short description. Each family below
# makes its inputs from the seed alone.

block_rows <- 1024L
read_through_up_to <- 2^14
piece <- 2^16

# Sorted abscissae of a style.
abscissae <- function(n, style) {
  switch(style,
         uniform = sort(runif(n)),
         normal = sort(rnorm(n)),
         grid = seq_len(n) / 8, # equal spacings, exactly
         ties = sort(sample.int(max(1L, n %/% 3L), n, replace = TRUE) / 4),
         wide = sort(rnorm(n) * 10^runif(n, -300, 300)),
         huge = sort(runif(n, -1, 1) * huge), # spacings may overflow
         subnormal = sort(runif(n)) * 1e-310, # subnormal spacings
         integer = sort(sample.int(4L * n, n)) + 0)
}
abscissa_styles <- c("uniform", "normal", "grid", "ties", "wide", "huge", "subnormal", "integer")
common_styles <- c("uniform", "uniform", "normal", "grid", "ties", "integer")

# Weights in sorted order of a style (numeric(0) for none).
weights <- function(n, style) {
  switch(style,
         none = numeric(),
         unit = rep(1, n),
         uniform = runif(n, 0.5, 2),
         wild = exp(rnorm(n, sd = 3)) * sample(c(-1, 1), n, replace = TRUE, prob = c(1, 9)),
         integer = as.double(sample.int(5L, n, replace = TRUE)))
}
weight_styles <- c("none", "none", "uniform", "uniform", "unit", "wild", "integer")

# Sprinkles special values into v: each element with probability p.
sprinkle <- function(v, p) {
  hit <- runif(length(v)) < p
  v[hit] <- sample(specials, sum(hit), replace = TRUE)
  v
}

# The input order: p[i] is the sorted place (1-based) of input observation i.
arrangement <- function(n, kind) {
  switch(kind,
         ascending = seq_len(n),
         descending = rev(seq_len(n)),
         random = sample.int(n),
         # a few values displaced, or neighbours swapped
         almost = {
           p <- seq_len(n)
           moved <- sample.int(n, max(1L, n %/% sample(c(50L, 200L, 2000L), 1L)))
           p[moved] <- p[moved[sample.int(length(moved))]]
           swaps <- sample.int(n - 1L, max(1L, n %/% 100L))
           for (i in swaps) p[c(i, i + 1L)] <- p[c(i + 1L, i)]
           p
         },
         # s sorted runs, interleaved element by element
         interleaved = {
           s <- sample(2:6, 1L)
           run <- (seq_len(n) - 1L) * s %/% n # contiguous runs of sorted places
           within <- seq_len(n) - match(run, run)
           order(within, run)
         },
         # s sorted runs one after another, their values drawn at random
         runs = {
           s <- sample(2:4, 1L)
           run <- sample.int(s, n, replace = TRUE)
           unlist(split(seq_len(n), run), use.names = FALSE)
         },
         # shuffled within groups of a few places: an order that reads close
         local = {
           size <- sample(c(4L, 8L, 16L), 1L)
           group <- (seq_len(n) - 1L) %/% size
           order(group + runif(n))
         },
         # sorted chunks in shuffled order
         chunks = {
           size <- sample(c(16L, 100L, 1000L), 1L)
           chunk <- (seq_len(n) - 1L) %/% size
           unlist(split(seq_len(n), chunk)[sample.int(max(chunk) + 1L)], use.names = FALSE)
         })
}

# In input order: x[i] = xs[p[i]], and the same for weights of length n.
arranged <- function(xs, ws, p) {
  list(x = xs[p], w = if (length(ws) == length(xs)) ws[p] else ws)
}

# A weight vector of another length than x: shorter (one warning per
# observation past its end) or longer (the rest unused).
resize_weights <- function(w, n, how) {
  base <- if (length(w)) w else runif(n, 0.5, 2)
  switch(how,
         same = w,
         shorter = base[seq_len(sample(c(1L, max(1L, n - 1L), max(1L, n - 3L),
                                          sample.int(max(1L, n - 1L), 1L)), 1L))],
         shorter_few = base[seq_len(max(1L, n - sample.int(min(n - 1L, 40L), 1L)))],
         longer = c(base, runif(sample(c(1L, 7L, n), 1L))))
}

# Size of a case near an edge: n itself, or m = n - 2 near a multiple of the
# block.
block_edge_size <- function(k, e) k * block_rows + e + 2L

# Special values at chosen sorted ranks (0-based ranks r of the sorted
# observations; row r of the band system reads observations r .. r + 2).
# Returns the changed xs and ws (ws of length n).
apply_special <- function(xs, ws, r, kind) {
  n <- length(xs)
  r <- max(0L, min(n - 1L, r))
  i <- r + 1L # 1-based
  nxt <- min(n, i + 1L)
  switch(kind,
         tie = xs[nxt] <- xs[i],
         tie3 = xs[i:min(n, i + 2L)] <- xs[i],
         tie_far = xs[i:min(n, i + sample(3:40, 1L))] <- xs[i],
         w_zero = ws[i] <- 0,
         w_negative_zero = ws[i] <- -0,
         w_negative = ws[i] <- -runif(1L, 0.5, 2),
         w_inf = ws[i] <- Inf,
         w_minus_inf = ws[i] <- -Inf,
         w_nan = ws[i] <- NaN,
         w_na = ws[i] <- NA,
         w_huge = ws[i] <- huge, # beta's 2 * beta[k+1] overflows
         w_large = ws[i] <- 1e300 * sample(c(-1, 1), 1L),
         w_tiny = ws[i] <- tiny,
         # huge weights of either sign from rank r on, over uneven spacings
         # (some zero): d' near the largest double, where back substitution
         # may overflow (gamma then not finite from there down)
         w_huge_run = {
           if (i < n) {
             h <- diff(xs[i:n])
             j <- seq_len(min(length(h), 12L))
             h[j] <- 10^runif(length(j), -3, 0)
             if (runif(1L) < 0.3) h[sample(j, min(length(j), sample.int(3L, 1L)))] <- 0
             xs[(i + 1L):n] <- xs[i] + cumsum(h)
           }
           run <- i:min(n, i + sample(1:5, 1L))
           ws[run] <- sample(c(-1, 1), length(run), replace = TRUE) * runif(length(run), 0.8, 1.797) * 1e308
         },
         w_subnormal = ws[i] <- subnormal,
         # a spacing that overflows, and the sums over it
         x_gap = {
           xs <- xs / max(abs(xs[is.finite(xs)]), 1) * 1e306
           if (i < n) xs[(i + 1L):n] <- xs[(i + 1L):n] + 1.5e308
         },
         # a subnormal spacing: r = 1 / h overflows
         x_subnormal_gap = xs[nxt] <- xs[i] + tiny * sample(1:3, 1L),
         # an abscissa of the same value in the other zero
         x_signed_zero = {
           xs <- xs - xs[i]
           xs[i] <- -0
           xs[nxt] <- 0
         },
         # abscissae at the top: Inf, NaN or NA; at the bottom: -Inf
         x_inf_top = xs[max(1L, i):n] <- Inf,
         x_nan_top = xs[max(1L, i):n] <- sample(c(NaN, NA), n - i + 1L, replace = TRUE),
         x_minus_inf_bottom = xs[1:i] <- -Inf,
         x_huge_top = xs[max(1L, i):n] <- huge,
         x_huge_bottom = xs[1:i] <- -huge)
  list(xs = xs, ws = ws)
}
special_kinds <- c("tie", "tie3", "tie_far", "w_zero", "w_negative_zero", "w_negative", "w_inf",
                   "w_minus_inf", "w_nan", "w_na", "w_huge", "w_large", "w_tiny", "w_subnormal",
                   "x_gap", "x_subnormal_gap", "x_signed_zero", "x_inf_top", "x_nan_top",
                   "x_minus_inf_bottom", "x_huge_top", "x_huge_bottom")
weight_kinds <- grep("^w_", special_kinds, value = TRUE)

# Sorted ranks of a placement, for n observations (m = n - 2 rows, in blocks
# of block_rows).
placement_ranks <- function(n, placement) {
  m <- n - 2L
  top <- (m - 1L) %/% block_rows # the top block
  any_block_edge <- function() sample(seq_len(max(1L, top)), 1L) * block_rows
  jitter <- function() sample(-3:3, 1L)
  r <- switch(placement,
              row_0 = 0L,
              row_1 = 1L,
              row_2 = 2L,
              row_3 = 3L,
              last_rows = m - sample(1:3, 1L), # rows m - 3 .. m - 1
              last_observations = n - sample(1:2, 1L),
              block_edge = any_block_edge() + jitter(),
              # where the two halves of a block, formed again apart, meet
              half_block_edge = any_block_edge() - block_rows %/% 2L + jitter(),
              top_block = top * block_rows + sample.int(max(1L, m - top * block_rows), 1L) - 1L,
              top_block_edge = top * block_rows + jitter(),
              below_top = (top - 1L) * block_rows + sample.int(block_rows, 1L) - 1L,
              lowest_blocks = sample.int(min(m, 3L * block_rows), 1L) - 1L,
              second_block_edge = block_rows + jitter(),
              anywhere = sample.int(n, 1L) - 1L)
  as.integer(max(0L, min(n - 1L, r)))
}
placements <- c("row_0", "row_1", "row_2", "row_3", "last_rows", "last_observations",
                "block_edge", "half_block_edge", "top_block", "top_block_edge", "below_top",
                "lowest_blocks", "second_block_edge", "anywhere")

# The call's arguments from sorted copies, a special at the ranks, an order.
special_case <- function(n, style, weight_style, placement, kinds, second, order_kind) {
  xs <- abscissae(n, style)
  ws <- weights(n, weight_style)
  weighted <- length(ws) > 0L
  if (!weighted) ws <- rep(1, n)
  r <- placement_ranks(n, placement)
  ranks <- r
  if (!is.na(second)) {
    distance <- if (second == "far") sample(5:(n %/% 2L), 1L) else as.integer(second)
    ranks <- c(r, if (r + distance < n) r + distance else r - distance)
  }
  for (j in seq_along(ranks)) {
    changed <- apply_special(xs, ws, ranks[j], kinds[[min(j, length(kinds))]])
    xs <- changed$xs
    ws <- changed$ws
  }
  # special weights make a weighted call even where the style had none
  if (!weighted && !any(kinds %in% weight_kinds)) ws <- numeric()
  # the stable order of what was changed (ties and NaN moved into place)
  o <- stable_order(xs)
  xs <- xs[o]
  if (length(ws)) ws <- ws[o]
  arranged(xs, ws, arrangement(n, order_kind))
}

# The stable order of x that the routines use: -0 and +0 equal, NaN and NA
# last, ties in input order.
stable_order <- function(x) {
  key <- x + 0 # (-0 becomes +0)
  missing <- is.na(key)
  key[missing] <- Inf
  order(key, missing, method = "radix")
}

# Which route a call of ng_pseudo_response_rcpp takes, as the code chooses it.
route_of <- function(x) {
  n <- length(x)
  if (!is.double(x) || n < 3L) return("argument")
  ok <- x[-n] <= x[-1L]
  ok[is.na(ok)] <- FALSE
  fail <- match(FALSE, ok) # x[fail] > x[fail + 1] or one of them NaN (1-based)
  if (is.na(fail)) return("sorted")
  if (is.na(x[fail]) || is.na(x[fail + 1L])) {
    first_nan <- if (is.na(x[fail])) fail else fail + 1L
    return(if (all(is.na(x[first_nan:n]))) "sorted" else route_unsorted(x))
  }
  if (fail > 1L) return(route_unsorted(x))
  down <- x[-n] > x[-1L]
  if (!anyNA(down) && all(down)) "decreasing" else route_unsorted(x)
}
route_unsorted <- function(x) {
  n <- length(x)
  if (n <= read_through_up_to) return("through order, n <= 2^14")
  if (reads_close(stable_order(x) - 1L)) "through order, reads close" else "blocks"
}
# order_reads_close() of pseudo_response.cpp: the far places in the windows
# it samples, against an eighth of them. (It stops at the first place past
# that; the verdict is the same.)
reads_close <- function(order) {
  n <- length(order)
  window <- 4096L
  every <- 65536L
  streams <- 4L
  close <- 16L
  first_places <- min(n, window) - streams
  full_windows <- if (n >= window + every) (n - window) %/% every else 0L
  places <- max(first_places, 0L) + full_windows * (window - streams)
  if (places == 0) return(FALSE)
  far <- 0
  begin <- 0L
  repeat {
    end <- min(n, begin + window)
    if (begin + streams < end) {
      k <- (begin + streams):(end - 1L) + 1L
      found <- rep(FALSE, length(k))
      for (j in seq_len(streams)) found <- found | abs(order[k] - order[k - j]) <= close
      far <- far + sum(!found)
    }
    if (n - begin - every < window) break
    begin <- begin + every
  }
  far <= places %/% 8
}

pseudo <- function(x, w, description) {
  list(routine = "pseudo", args = list(x = x, w = w), description = description)
}
tridiag <- function(a, b, c, d, description) {
  list(routine = "tridiag", args = list(a = a, b = b, c = c, d = d), description = description)
}

# Each family maps a case number within the family (1, 2, ...) to a maker:
# a function of no arguments, run after the case's seed is set, which
# returns the case. Edge sizes come first, in turn; later numbers draw.
families <- list()

# Sorted ascending, NaN and NA only at the end; strictly decreasing.
presorted_sizes <- c(3:13, 16:17, 31:33, 63:65, 1023:1026, 2^14 - 1, 2^14, 2^14 + 1,
                     piece - 1, piece, piece + 1, piece + 2, piece + 3, piece + 4,
                     2 * piece + 2, 2 * piece + 3)
families$sorted <- function(i) {
  n <- as.integer(if (i <= length(presorted_sizes)) presorted_sizes[[i]] else
    sample(c(sample(3:200, 1L), sample(3:5000, 1L), sample(3:3e5, 1L)), 1L, prob = c(5, 4, 1)))
  function() {
    style <- sample(c(common_styles, "wide", "huge", "subnormal"), 1L)
    xs <- abscissae(n, style)
    ws <- weights(n, sample(weight_styles, 1L))
    tail <- if (runif(1L) < 0.3) sample.int(min(n - 1L, 5L), 1L) else 0L
    if (tail > 0L) xs[(n - tail + 1L):n] <- sample(c(NA, NaN, negative_nan), tail, replace = TRUE)
    if (runif(1L) < 0.25 && length(ws)) ws <- sprinkle(ws, sample(c(0.001, 0.05), 1L))
    how <- sample(c("same", "same", "same", "shorter_few", "longer"), 1L)
    if (n > 5000L && how == "shorter_few") how <- "same"
    w <- resize_weights(ws, n, how)
    pseudo(xs, w, sprintf("sorted %s, %d NaN at the end, weights %s (length %d)", style, tail,
                          if (length(ws)) "drawn" else "none", length(w)))
  }
}
families$decreasing <- function(i) {
  n <- as.integer(if (i <= length(presorted_sizes)) presorted_sizes[[i]] else
    sample(c(sample(3:200, 1L), sample(3:5000, 1L), sample(3:3e5, 1L)), 1L, prob = c(5, 4, 1)))
  function() {
    style <- sample(c("uniform", "normal", "grid", "integer", "wide"), 1L)
    xs <- unique(abscissae(n, style))
    while (length(xs) < n) xs <- sort(unique(c(xs, runif(n - length(xs)))))
    ws <- weights(n, sample(weight_styles, 1L))
    if (runif(1L) < 0.25 && length(ws)) ws <- sprinkle(ws, sample(c(0.001, 0.05), 1L))
    a <- arranged(xs, ws, rev(seq_len(n)))
    how <- sample(c("same", "same", "same", "shorter_few", "longer"), 1L)
    if (n > 5000L && how == "shorter_few") how <- "same"
    a$w <- resize_weights(a$w, n, how)
    pseudo(a$x, a$w, sprintf("strictly decreasing %s, weights length %d", style, length(a$w)))
  }
}

# Unsorted, at most 2^14: read through the order.
small_sizes <- c(3:13, 16:17, 31:33, 63:65, 100, 1000, 1023:1026, 4095:4097, 2^14 - 2, 2^14 - 1, 2^14)
families$small_unsorted <- function(i) {
  n <- as.integer(if (i <= length(small_sizes)) small_sizes[[i]] else
    sample(c(sample(3:64, 1L), sample(3:2000, 1L), sample(3:2^14, 1L)), 1L, prob = c(4, 4, 2)))
  function() {
    style <- sample(c(common_styles, "wide", "huge", "subnormal"), 1L)
    xs <- abscissae(n, style)
    ws <- weights(n, sample(weight_styles, 1L))
    kind <- sample(c("random", "random", "almost", "interleaved", "runs", "chunks"), 1L)
    a <- arranged(xs, ws, arrangement(n, kind))
    if (runif(1L) < 0.1) a$x <- sprinkle(a$x, sample(c(0.01, 0.2), 1L))
    if (runif(1L) < 0.1 && length(a$w)) a$w <- sprinkle(a$w, sample(c(0.01, 0.2), 1L))
    how <- sample(c("same", "same", "same", "shorter", "shorter_few", "longer"), 1L)
    a$w <- resize_weights(a$w, n, how)
    # (made unsorted where the draw happened to be sorted)
    if (n >= 3L && identical(route_of(a$x), "sorted")) a$x[c(1L, n)] <- a$x[c(n, 1L)]
    pseudo(a$x, a$w, sprintf("unsorted (%s) %s, weights length %d", kind, style, length(a$w)))
  }
}

# Unsorted beyond 2^14: the block solve (random order) and reading through an
# order that reads close; sizes at the block edges, the top block of 1, 2,
# 1023 and 1024 rows, and larger sizes.
edge_sizes <- c(2^14 + 1, 2^14 + 2, 2^14 + 3,
                as.vector(outer(c(-1L, 0L, 1L, 2L, 3L), c(16L, 17L, 18L, 19L, 20L, 23L, 31L, 32L, 33L,
                                                     63L, 64L, 65L, 66L, 127L, 128L, 129L),
                                function(e, k) block_edge_size(k, e))),
                piece - 1, piece, piece + 1, piece + 2, piece + 3,
                1e5, 1e5 + 1, 131073, 2e5, 250001, 3e5)
families$blocks <- function(i) {
  n <- as.integer(if (i <= length(edge_sizes)) edge_sizes[[i]] else
    sample(c(block_edge_size(sample(16:80, 1L), sample(-2:3, 1L)), sample(16386:40000, 1L),
             sample(40000:3e5, 1L)), 1L, prob = c(4, 4, 1)))
  function() {
    style <- sample(c(common_styles, "wide"), 1L)
    xs <- abscissae(n, style)
    ws <- weights(n, sample(weight_styles, 1L))
    kind <- sample(c("random", "random", "random", "chunks"), 1L)
    a <- arranged(xs, ws, arrangement(n, kind))
    how <- sample(c("same", "same", "same", "same", "shorter_few", "longer"), 1L)
    a$w <- resize_weights(a$w, n, how)
    pseudo(a$x, a$w, sprintf("unsorted (%s) %s, weights length %d", kind, style, length(a$w)))
  }
}
families$reads_close <- function(i) {
  n <- as.integer(if (i <= length(edge_sizes)) edge_sizes[[i]] else
    sample(c(block_edge_size(sample(16:80, 1L), sample(-2:3, 1L)), sample(16385:3e5, 1L)), 1L))
  function() {
    style <- sample(common_styles, 1L)
    xs <- abscissae(n, style)
    ws <- weights(n, sample(weight_styles, 1L))
    kind <- sample(c("almost", "interleaved", "runs"), 1L)
    a <- arranged(xs, ws, arrangement(n, kind))
    how <- sample(c("same", "same", "same", "shorter_few", "longer"), 1L)
    a$w <- resize_weights(a$w, n, how)
    pseudo(a$x, a$w, sprintf("unsorted (%s) %s, weights length %d", kind, style, length(a$w)))
  }
}

# Special values at chosen ranks, mostly in the block solve (random order),
# some on the other routes; one special, or two at distances 1, 2, 3 or far.
families$special_ranks <- function(i) {
  function() {
    n <- as.integer(sample(c(block_edge_size(sample(16:40, 1L), sample(-1:3, 1L)),
                             sample(16385:60000, 1L), sample(3:2000, 1L), sample(3:12, 1L)),
                           1L, prob = c(6, 3, 1, 1)))
    placement <- sample(placements, 1L)
    second <- sample(c(NA, NA, "1", "2", "3", "far"), 1L)
    weight_style <- sample(c("none", "none", "uniform", "unit"), 1L)
    # (unweighted calls stay so, mostly: their specials are in x)
    kinds <- sample(if (weight_style == "none" && runif(1L) < 0.7) setdiff(special_kinds, weight_kinds)
                    else special_kinds, 2L, replace = TRUE)
    if (runif(1L) < 0.3) kinds[2L] <- kinds[1L]
    style <- sample(c("uniform", "uniform", "normal", "grid", "integer"), 1L)
    order_kind <- sample(c("random", "random", "random", "random", "ascending", "descending",
                           "almost"), 1L)
    a <- special_case(n, style, weight_style, placement, kinds, second, order_kind)
    pseudo(a$x, a$w, sprintf("%s at %s%s, %s, weights %s, %s order", paste(unique(kinds), collapse = "+"),
                             placement, if (is.na(second)) "" else paste0(" and at distance ", second),
                             style, weight_style, order_kind))
  }
}

# gamma is finite but for its lowest one, two or three elements, or four
# (every value NaN): back substitution overflows near row 0 where huge
# weights of alternating signs meet uneven spacings (d' stays finite). The
# draws are tried until the rows near the bottom, solved here on their own
# (the rows far above change gamma there by far less than it takes), give the
# count wanted.
lowest_gammas <- function(xs, ws, rows = 24L) {
  h <- diff(xs[seq_len(rows + 3L)])
  beta <- ws[seq_len(rows + 2L)] * h
  mu <- (beta[seq_len(rows)] + 2 * beta[seq_len(rows) + 1L]) / 3
  diag <- (h[seq_len(rows) + 1L] + h[seq_len(rows)]) * 2 / 3
  above <- h[seq_len(rows) + 1L] / 3
  below <- h[seq_len(rows)] / 3
  c_prime <- numeric(rows)
  d <- numeric(rows)
  c_prime[1L] <- above[1L] / diag[1L]
  d[1L] <- mu[1L] / diag[1L]
  for (k in 2:rows) {
    den <- diag[k] - below[k] * c_prime[k - 1L]
    c_prime[k] <- above[k] / den
    d[k] <- (mu[k] - below[k] * d[k - 1L]) / den
  }
  if (!all(is.finite(c(c_prime, d)))) return(NA_integer_)
  gamma <- d
  for (j in (rows - 1L):1L) gamma[j] <- d[j] - c_prime[j] * gamma[j + 1L]
  non_finite <- which(!is.finite(gamma))
  if (!length(non_finite)) return(0L)
  if (!identical(non_finite, seq_len(max(non_finite)))) return(NA_integer_)
  max(non_finite)
}
families$lowest_gammas_overflow <- function(i) {
  function() {
    n <- as.integer(sample(c(block_edge_size(sample(16:40, 1L), sample(-1:3, 1L)),
                             sample(16385:60000, 1L), sample(30:2000, 1L)), 1L,
                           prob = c(5, 3, 2)))
    wanted <- sample(c(1L, 1L, 2L, 2L, 3L, 3L, 4L), 1L)
    rest <- cumsum(runif(n - 13L, 0.001, 1)) # the spacings above the first 12
    ws <- runif(n, 0.5, 2)
    for (try in seq_len(400L)) {
      h <- 10^runif(12L, -3, 0)
      if (runif(1L) < 0.5) h[sample.int(6L, sample.int(3L, 1L))] <- 0
      bottom <- cumsum(c(0, h))
      xs <- c(bottom, bottom[[13L]] + rest)
      ws[1:6] <- runif(6L, 0.5, 2)
      k <- sample(2:6, 1L)
      ws[seq_len(k)] <- sample(c(-1, 1), k, replace = TRUE) * runif(k, 0.8, 1.797) * 1e308
      got <- lowest_gammas(xs, ws)
      if (!is.na(got) && got == wanted) break
    }
    kind <- sample(c("random", "random", "random", "ascending", "descending", "almost"), 1L)
    a <- arranged(xs, ws, arrangement(n, kind))
    pseudo(a$x, a$w, sprintf("huge weights at the bottom, %d lowest gammas overflow (as solved here: %s), %s order",
                             wanted, format(got), kind))
  }
}

# Special values of x and w anywhere, at random, on every route.
families$specials_anywhere <- function(i) {
  function() {
    n <- as.integer(sample(c(sample(3:10, 1L), sample(3:300, 1L), sample(3:2^14, 1L),
                             sample(16385:40000, 1L)), 1L, prob = c(3, 3, 2, 2)))
    xs <- abscissae(n, sample(abscissa_styles, 1L))
    ws <- weights(n, sample(weight_styles, 1L))
    kind <- sample(c("ascending", "descending", "random", "random", "almost", "chunks"), 1L)
    a <- arranged(xs, ws, arrangement(n, kind))
    p <- sample(c(1 / n, 0.001, 0.02, 0.3), 1L)
    if (runif(1L) < 0.7) a$x <- sprinkle(a$x, p)
    if (length(a$w) && runif(1L) < 0.7) a$w <- sprinkle(a$w, p)
    pseudo(a$x, a$w, sprintf("specials with probability %.3g, %s order", p, kind))
  }
}

# Few observations, every value drawn from the specials and a few plain ones:
# the edge rows of the smallest systems.
families$tiny <- function(i) {
  function() {
    n <- sample(3:7, 1L)
    pool <- c(specials, -2, -1.5, 0.25, 2, 3, 1e-300)
    x <- sample(pool, n, replace = TRUE)
    w <- switch(sample(4L, 1L), numeric(), sample(pool, n, replace = TRUE), runif(n),
                sample(pool, sample(c(1L, n - 1L, n + 2L), 1L), replace = TRUE))
    pseudo(x, w, sprintf("%d values from the specials", n))
  }
}

# A few large calls: 2^22 +- 1 and 10^6, each on one route.
large <- list(c(2^22 - 1, "random"), c(2^22 + 1, "random"), c(1e6, "interleaved"),
              c(1e6 + 1, "random"), c(2^22 + 1, "ascending"), c(1e6, "almost"))
families$large <- function(i) {
  size_and_order <- large[[(i - 1L) %% length(large) + 1L]]
  n <- as.integer(size_and_order[[1L]])
  kind <- size_and_order[[2L]]
  function() {
    xs <- abscissae(n, sample(c("uniform", "normal"), 1L))
    ws <- weights(n, if (i %% 2L) "none" else "uniform")
    a <- arranged(xs, ws, arrangement(n, kind))
    if (i > length(large)) {
      # a non-finite value somewhere: NaN from there on
      a$x[sample.int(n, 1L)] <- sample(c(NaN, Inf), 1L)
    }
    pseudo(a$x, a$w, sprintf("large, %s order, %s", kind, if (length(a$w)) "weighted" else "unweighted"))
  }
}

# The arguments the wrapper converts or refuses, compact sequences (deferred
# vectors, expanded by the wrapper) among them.
families$pseudo_arguments <- function(i) {
  function() {
    n <- sample(c(0:5, 20L, 20000L), 1L)
    x <- runif(n)
    x <- switch(sample(9L, 1L), x, as.integer(round(x * 10)), x > 0.5, as.character(x),
                as.list(x), if (n) NULL else x, as.complex(x), seq_len(n),
                if (n) as.double(n:1) else x)
    w <- switch(sample(7L, 1L), numeric(), runif(n), as.integer(rep(1L, n)), rep(TRUE, n),
                as.character(runif(n)), NULL, as.double(seq_len(n)))
    pseudo(x, w, sprintf("x of type %s and length %d, w of type %s", typeof(x), length(x), typeof(w)))
  }
}

# solve_tridiag: sizes 1 to 4 and at the pieces' edges; random, diagonally
# dominant or not, zero pivots, special values, a, c and d too short (a
# warning for each element read past the end, in the order the formulas
# read them) or too long, integer and logical arguments.
tridiag_sizes <- c(1:9, 16:17, piece - 1, piece, piece + 1, piece + 2, piece + 3)
families$tridiag <- function(i) {
  n <- as.integer(if (i <= length(tridiag_sizes)) tridiag_sizes[[i]] else
    sample(c(sample(1:12, 1L), sample(1:500, 1L), sample(1:2e5, 1L)), 1L, prob = c(4, 4, 1)))
  function() {
    off <- max(n - 1L, 0L)
    a <- rnorm(off)
    b <- if (runif(1L) < 0.6) 4 + abs(rnorm(n)) else rnorm(n)
    c <- rnorm(off)
    d <- rnorm(n) * 10^sample(-5:5, 1L)
    what <- sample(c("plain", "plain", "zero pivot", "specials", "short", "long", "integer",
                     "logical", "huge"), 1L)
    switch(what,
           "zero pivot" = {
             # b[i] = a[i-1] c'[i-1] makes the next pivot zero
             at <- sample.int(n, 1L)
             if (at == 1L || n < 2L) {
               b[1L] <- 0
             } else {
               cp <- c[1L] / b[1L]
               if (at > 2L) for (j in 2:(at - 1L)) cp <- c[j] / (b[j] - a[j - 1L] * cp)
               b[at] <- a[at - 1L] * cp
             }
           },
           specials = {
             p <- sample(c(1 / n, 0.05, 0.5), 1L)
             a <- sprinkle(a, p)
             b <- sprinkle(b, p)
             c <- sprinkle(c, p)
             d <- sprinkle(d, p)
           },
           short = {
             # (a few elements short at large orders: a warning for each)
             shorten <- function(v, need) {
               short_by <- if (need > 1000L) sample(1:3, 1L) else sample(seq_len(max(1L, need)), 1L)
               v[seq_len(max(0L, need - short_by))]
             }
             which <- sample(list("a", "c", "d", c("a", "c"), c("a", "d"), c("c", "d"),
                                  c("a", "c", "d")), 1L)[[1L]]
             if ("a" %in% which) a <- shorten(a, off)
             if ("c" %in% which) c <- shorten(c, off)
             if ("d" %in% which) d <- shorten(d, n)
           },
           long = {
             a <- c(a, rnorm(sample(1:3, 1L)))
             c <- c(c, rnorm(sample(1:3, 1L)))
             d <- c(d, rnorm(sample(0:3, 1L)))
           },
           integer = {
             a <- as.integer(round(a * 3))
             b <- as.integer(round(b * 3))
             c <- as.integer(round(c * 3))
             d <- as.integer(round(d))
             if (runif(1L) < 0.3) b[sample.int(n, 1L)] <- NA_integer_
           },
           logical = {
             a <- a > 0
             b <- rep(TRUE, n)
             c <- c > 0
             if (runif(1L) < 0.5) d <- d > 0
           },
           huge = {
             b <- b * 1e307
             d <- d * 1e300
             a <- a * 10^sample(c(-300, 300, 307), 1L)
           })
    tridiag(a, b, c, d, sprintf("order %d, %s (lengths %d %d %d %d)", n, what, length(a), length(b),
                                length(c), length(d)))
  }
}
families$tridiag_arguments <- function(i) {
  function() {
    n <- sample(0:4, 1L)
    v <- function(k) switch(sample(6L, 1L), rnorm(k), as.character(rnorm(k)), NULL, list(1),
                            as.complex(rnorm(k)), as.raw(seq_len(k)))
    tridiag(v(max(n - 1L, 0L)), if (runif(1L) < 0.5) rnorm(n) else v(n), v(max(n - 1L, 0L)), v(n),
            sprintf("arguments of other types, order %d", n))
  }
}

# ---- Families chosen by the paths of the long sort, the block solve and the
# sorted route (seeds after those of the families above; see the plan below)

# The long sort's first pass, from 2^16 observations on: values laid out in
# buckets of its first digit. A bucket is one (sign, binade, top mantissa
# nibble): its values differ only in mantissa bits 2 .. 31, far below any
# digit the first pass takes, so each group of values fills one bucket of the
# 16-bit digit (and groups of 32 neighbours share one of the 11-bit digit).
# The groups' sizes are chosen so that bucket edges fall where the block solve
# and the order's sampled windows have theirs. Three equal abscissae in a row
# (a zero pivot) and any NaN or infinite abscissa make every value NaN, which
# hides the order: such buckets are the exception here (tools/ordering_check.cpp
# checks the order of every kind of bucket), and ties come in pairs.
bucket_group <- function(count, kind, id) {
  sign <- if (id %% 2L) -1 else 1
  e <- (id %/% 2L) %/% 16L - 128L
  q <- (id %/% 2L) %% 16L
  one <- function(k) sign * (1 + q / 16 + floor(runif(k) * 2^30) / 2^50) * 2^e
  switch(kind,
         spread = one(count),
         one_key = rep(one(1L), count),
         pairs = rep(one((count + 1L) %/% 2L), each = 2L)[seq_len(count)],
         zeros = sample(c(0, -0), count, replace = TRUE),
         # -0 and +0 share their bucket with the smallest positive subnormals;
         # the negative ones lie in the bucket below
         zeros_subnormal = sample(c(sample(c(0, -0), 2L), tiny * sample.int(2^40, count)))[seq_len(count)],
         subnormal = sample(c(1, -1), count, replace = TRUE) * tiny * sample.int(2^40, count),
         inf = rep(Inf, count),
         minus_inf = rep(-Inf, count),
         huge = sample(c(huge, -huge), count, replace = TRUE),
         nan = sample(c(NA, NaN, negative_nan), count, replace = TRUE))
}
# Group sizes: multiples of a unit (1024 rows, 2048, the 4096 places of a
# sampled window or 2^16), some moved by 1 to 3 so that later edges fall just
# off the unit; or 4096 or 4097 buckets of 16 (the most buckets that keep the
# 16-bit digit, and one more); or one bucket of just over or under 2/3 of n,
# the largest that the result's storage holds as the buckets' scratch.
bucket_plan <- function() {
  plan <- sample(c("units", "units", "units", "digit_count", "bulk", "singletons", "narrow"), 1L)
  sizes <- switch(plan,
                  units = {
                    unit <- sample(c(1024L, 2048L, 4096L, 65536L), 1L, prob = c(4, 3, 3, 1))
                    g <- if (unit == 65536L) sample(2:4, 1L) else sample(2:(2^18 %/% unit), 1L)
                    s <- unit * sample(1:3, g, replace = TRUE)
                    moved <- sample.int(g, sample(0:min(g, 3L), 1L))
                    s[moved] <- s[moved] + sample(c(-3:-1, 1:3), length(moved), replace = TRUE)
                    s
                  },
                  digit_count = c(rep(16L, sample(c(4095L, 4096L, 4097L), 1L)),
                                  sample(c(0L, 1024L, 40000L), 1L)),
                  bulk = {
                    n <- sample(c(sample(65536:3e5, 1L), 3L * 2^16 + 3L), 1L)
                    largest <- n * 2L %/% 3L + sample(-1:2, 1L)
                    rest <- n - largest
                    g <- sample(1:40, 1L)
                    cuts <- sort(sample.int(rest - 1L, min(g, rest) - 1L))
                    c(largest, diff(c(0L, cuts, rest)))
                  },
                  # (one group: bucketed_abscissae makes it keys that differ
                  # in 16 bits or fewer)
                  narrow = sample(65536:131072, 1L),
                  singletons = c(rep(1L, sample(c(1L, 3L, 1024L), 1L)),
                                 1024L * sample(64:200, 1L) + sample(-3:3, 1L),
                                 rep(1L, sample(1:5, 1L))))
  sizes <- as.integer(sizes)
  sizes <- sizes[sizes > 0L]
  # (from 2^16 on, where the first pass runs)
  if (sum(sizes) < 65536L) sizes <- c(sizes, 65536L - sum(sizes) + sample(0:2, 1L) * 1024L)
  list(plan = plan, sizes = sizes)
}
bucket_kinds <- c(rep("spread", 3L), "pairs")
special_bucket_kinds <- c(rep(c("zeros_subnormal", "subnormal"), 4L), "zeros", "inf", "minus_inf",
                          "huge", "nan")
# Sorted abscissae of the groups: their ids (and so their buckets) in
# increasing order of value; special groups where their keys put them.
# With `one_sign`, positive values over four binades: the top key bits are
# shared, and the first digit is counted again lower down.
bucketed_abscissae <- function(sizes, with_specials, one_sign, narrow = FALSE) {
  g <- length(sizes)
  kinds <- sample(bucket_kinds, g, replace = TRUE)
  if (runif(1L) < 0.06) kinds[sample.int(g, 1L)] <- "one_key"
  if (with_specials && g > 1L) {
    at <- sample.int(g, sample(1:min(g, 3L), 1L))
    kinds[at] <- sample(special_bucket_kinds, length(at), replace = TRUE)
  }
  if (narrow) {
    # Keys that differ in 16 bits at most: the first pass's digit holds them
    # all and ends the sort, from bit 0 (integers from 2^52 on) or higher up
    # (1 + k 2^-40); each of the 2^16 values once or twice.
    n <- sizes[[1L]]
    k <- sort(c(seq_len(65536L) - 1, sample.int(65536L, n - 65536L) - 1))
    xs <- if (runif(1L) < 0.5) 2^52 + k else 1 + k * 2^-40
    return(list(xs = xs, kinds = "narrow"))
  }
  ids <- if (one_sign && g <= 64L) 2L * (sample.int(64L, g) - 1L) else
    sample.int(if (g > 4000L) 2L * 8192L else 2L * 2048L, g) - 1L
  xs <- unlist(Map(bucket_group, sizes, kinds, ids), use.names = FALSE)
  o <- stable_order(xs)
  list(xs = xs[o], kinds = unique(kinds))
}
# Weights in sorted order: none, drawn, or drawn with zeros, infinities or
# NA at the ranks of bucket edges.
pick <- function(v, k) v[sample.int(length(v), k, replace = TRUE)]
edge_weights <- function(n, edges, style) {
  ws <- weights(n, style)
  if (!length(ws) || runif(1L) < 0.5) return(ws)
  at <- pmin(n, pmax(1L, pick(edges, sample(1:3, 1L)) + sample(0:1, 1L)))
  ws[at] <- sample(c(0, -0, Inf, NA), length(at), replace = TRUE)
  ws
}
# Input order p and the weights: a shorter w (NA padded) leaves out the
# weights of the last input observations, here given the sorted ranks
# `missing` (0-based).
with_missing_weights <- function(xs, ws, p, missing) {
  n <- length(xs)
  if (!length(ws)) ws <- runif(n, 0.5, 2)
  a <- arranged(xs, ws, p)
  inputs <- match(missing + 1L, p)
  tail_inputs <- n - seq_along(inputs) + 1L
  # swap those observations to the end of the input
  for (j in seq_along(inputs)) {
    from <- inputs[j]
    to <- tail_inputs[j]
    a$x[c(from, to)] <- a$x[c(to, from)]
    a$w[c(from, to)] <- a$w[c(to, from)]
    inputs[inputs == to] <- from
  }
  a$w <- a$w[seq_len(n - length(missing))]
  a
}
families$radix_buckets <- function(i) {
  function() {
    layout <- bucket_plan()
    sizes <- layout$sizes
    b <- bucketed_abscissae(sizes, with_specials = runif(1L) < 0.3, one_sign = runif(1L) < 0.3,
                            narrow = layout$plan == "narrow")
    xs <- b$xs
    n <- length(xs)
    edges <- cumsum(sizes)
    ws <- edge_weights(n, edges, sample(c("none", "none", "uniform", "unit"), 1L))
    # shuffled (the block solve) or within a few places (read through the
    # order, too displaced for the adaptive paths)
    kind <- sample(c("random", "random", "random", "local"), 1L)
    p <- arrangement(n, kind)
    missing <- if (runif(1L) < 0.08) {
      unique(pmin(n - 1L, pick(c(edges, edges - 1L), sample(1:3, 1L))))
    } else integer()
    a <- if (length(missing)) with_missing_weights(xs, ws, p, missing) else arranged(xs, ws, p)
    pseudo(a$x, a$w, sprintf("%d buckets (%s: %s), %s order, weights %s%s", length(sizes),
                             layout$plan, paste(b$kinds, collapse = " "), kind,
                             if (length(a$w)) "drawn" else "none",
                             if (length(missing)) sprintf(", %d missing at bucket edges",
                                                          length(missing)) else ""))
  }
}

# Sorted abscissae and weights of the styles, the specials of `kinds` at the
# sorted ranks, in their stable order again (ws empty where the style has
# none and no special is a weight's).
with_specials <- function(n, style, weight_style, ranks, kinds) {
  xs <- abscissae(n, style)
  ws <- weights(n, weight_style)
  weighted <- length(ws) > 0L
  if (!weighted) ws <- rep(1, n)
  for (j in seq_along(kinds)) {
    changed <- apply_special(xs, ws, ranks[j], kinds[j])
    xs <- changed$xs
    ws <- changed$ws
  }
  if (!weighted && !any(grepl("^w_", kinds))) ws <- numeric()
  o <- stable_order(xs)
  list(xs = xs[o], ws = if (length(ws)) ws[o] else ws)
}

# The block solve: n at and about multiples of 1024 and 2048 rows, and
# special values at ranks chosen by the blocks (the edges above the lowest
# three blocks, the lowest of which the fused loop takes as its lower block,
# above one within and below and above the one under the top), on either
# side of the edge or half a block below it, so that an overflowing gamma or
# a zero weight falls in the lower or the upper of two neighbouring blocks;
# with weights, without, and with some missing.
families$block_edges <- function(i) {
  function() {
    unit <- sample(c(1024L, 2048L), 1L)
    k <- if (runif(1L) < 0.01) 1100000L %/% unit else
      sample((2^14 %/% unit + 1L):(150000L %/% unit), 1L)
    n <- unit * k + sample(-3:3, 1L) + sample(c(0L, 2L), 1L)
    m <- n - 2L
    top <- (m - 1L) %/% block_rows
    edge <- block_rows * sample(unique(pmax(1L, c(1L, 2L, 3L, sample.int(max(1L, top), 1L),
                                                 top - 1L, top))), 1L)
    # rank r in the block below the edge or the one above; a row reads
    # observations r .. r + 2
    offsets <- c(-3:3, -block_rows %/% 2L)
    ranks <- as.integer(pmin(n - 1L, pmax(0L, edge + sample(offsets, sample(1:2, 1L), replace = TRUE))))
    weight_style <- sample(c("none", "none", "uniform", "unit", "integer"), 1L)
    # (NA or NaN weights, a triple tie and non-finite abscissae make every
    # value NaN: a few)
    pool <- c(rep(c("w_zero", "w_negative_zero", "w_huge_run", "w_huge_run", "w_huge", "w_tiny",
                    "tie", "x_subnormal_gap"), 3L),
              "w_inf", "w_na", "w_nan", "tie3", "x_nan_top", "x_inf_top")
    if (weight_style == "none" && runif(1L) < 0.7) pool <- grep("^w_", pool, value = TRUE, invert = TRUE)
    kinds <- sample(pool, length(ranks), replace = TRUE)
    if (runif(1L) < 0.15) kinds <- character()
    sorted <- with_specials(n, sample(c("uniform", "normal", "grid", "integer"), 1L), weight_style,
                            ranks, kinds)
    xs <- sorted$xs
    ws <- sorted$ws
    kind <- sample(c("random", "random", "local"), 1L)
    p <- arrangement(n, kind)
    missing <- if (runif(1L) < 0.08) unique(ranks) else integer()
    a <- if (length(missing)) with_missing_weights(xs, ws, p, missing) else arranged(xs, ws, p)
    pseudo(a$x, a$w, sprintf("%s at ranks %s (block edge %d), n = %d * %d %+d, %s order, weights %s%s",
                             if (length(kinds)) paste(kinds, collapse = "+") else "nothing",
                             paste(ranks, collapse = " "), edge, k, unit, n - k * unit, kind,
                             if (length(a$w)) weight_style else "none",
                             if (length(missing)) ", missing at those ranks" else ""))
  }
}

# The sorted route and the question that picks it: ascending with ties (-0
# against +0 among them), NaN and NA at the end, strictly decreasing, and
# decreasing but for a NaN at the end, a NaN first or a tie (sorted after
# all); n from 1 to 10, at block and piece edges, and large; weights with
# zeros, infinities and NA.
sorted_path_sizes <- c(1:10, 1024L * c(1L, 2L, 16L) + rep(-3:3, each = 3L), piece + (-3:3))
families$sorted_paths <- function(i) {
  n <- as.integer(if (i <= length(sorted_path_sizes)) sorted_path_sizes[[i]] else
    sample(c(sample(1:10, 1L), sample(11:3000, 1L), sample(16385:3e5, 1L), 1100003L), 1L,
           prob = c(4, 3, 3, if (i %% 97L == 0L) 1 else 0)))
  function() {
    shape <- sample(c("ascending", "ascending_ties", "ascending_nan", "decreasing", "decreasing_nan",
                      "decreasing_tie", "nan_first", "nan_only", "zeros"), 1L)
    x <- switch(shape,
                ascending = sort(runif(n)),
                ascending_ties = sort(sample(c(-1, -0, 0, 0.5, 1), n, replace = TRUE)),
                ascending_nan = {
                  v <- sort(rnorm(n))
                  tail <- min(n, sample(1:3, 1L))
                  v[(n - tail + 1L):n] <- sample(c(NA, NaN, negative_nan), tail, replace = TRUE)
                  v
                },
                decreasing = rev(sort(unique(c(runif(n), seq_len(n) + 2)))[seq_len(n)]),
                decreasing_nan = c(rev(seq_len(max(1L, n - 1L))) / 7, NaN)[seq_len(n)],
                decreasing_tie = {
                  v <- rev(seq_len(n)) / 3
                  if (n >= 2L) v[sample.int(n - 1L, 1L) + 1L] <- v[1L]
                  v
                },
                nan_first = c(NaN, sort(runif(n - 1L)))[seq_len(n)],
                nan_only = rep(NaN, n),
                zeros = {
                  v <- sort(rnorm(n))
                  v[v < 0.1 & v > -0.1] <- sample(c(0, -0), sum(v < 0.1 & v > -0.1), replace = TRUE)
                  v
                })
    ws <- weights(n, sample(c("none", "uniform", "unit", "integer"), 1L))
    if (length(ws) && runif(1L) < 0.6) {
      at <- sample.int(n, min(n, sample(1:4, 1L)))
      ws[at] <- sample(c(0, -0, Inf, -Inf, NA, NaN), length(at), replace = TRUE)
    }
    # (every value is NaN where an abscissa is: the warnings for the
    # missing weights, in sorted order, still tell the order)
    how <- if (anyNA(x) && runif(1L) < 0.5) "shorter_few" else
      sample(c("same", "same", "same", "shorter_few", "longer"), 1L)
    if (n < 2L || (n > 5000L && how == "shorter_few")) how <- "same"
    w <- resize_weights(ws, n, how)
    pseudo(x, w, sprintf("%s, weights length %d", shape, length(w)))
  }
}
# The block solve's back pass, which eliminates two half blocks as the lanes
# of one chain beside the block it finishes: the top block of a few rows, of
# about half a block or of a whole one (so that the first fused turn comes
# one or two blocks down), and specials at the seams where a half block's
# chain starts (a block's first and middle rows) in the lowest blocks (the
# turn with one half alone, the plain blocks 1 and 0) and the highest (the
# plain turns above the first fused one), or anywhere.
families$half_blocks <- function(i) {
  function() {
    top_rows <- sample(c(1:5, 511:514, 1021:1024), 1L)
    blocks <- sample(c(16L, 17L, 18L, 33L, 64L, 65L), 1L)
    n <- blocks * block_rows + top_rows + 2L
    m <- n - 2L
    top <- (m - 1L) %/% block_rows
    t <- sample(unique(c(0:4, top - 2:0, sample.int(top, 1L))), 1L)
    seam <- t * block_rows + sample(c(0L, block_rows %/% 2L, block_rows), 1L)
    ranks <- seam + sample(-4:4, sample(1:3, 1L), replace = TRUE)
    # a second special a half block or a block away: the other lane
    if (runif(1L) < 0.3) ranks <- c(ranks, ranks[[1L]] + sample(c(-1L, 1L), 1L) * sample(c(512L, 1024L, 1536L), 1L))
    ranks <- as.integer(pmin(n - 1L, pmax(0L, ranks)))
    pool <- c("tie", "tie3", "w_zero", "w_negative_zero", "w_huge", "w_huge_run", "w_huge_run",
              "w_tiny", "w_subnormal", "w_large", "x_subnormal_gap", "x_signed_zero", "x_gap",
              "w_inf", "w_nan", "w_na", "x_inf_top", "x_nan_top", "x_huge_top")
    weight_style <- sample(c("none", "none", "uniform", "unit", "integer", "wild"), 1L)
    if (runif(1L) < 0.1) ranks <- integer()
    kinds <- sample(pool, length(ranks), replace = TRUE)
    sorted <- with_specials(n, sample(c("uniform", "normal", "grid", "integer", "ties", "wide"), 1L),
                            weight_style, ranks, kinds)
    a <- arranged(sorted$xs, sorted$ws, sample.int(n))
    pseudo(a$x, a$w, sprintf("%s at ranks %s (block %d of 0 .. %d, top block of %d rows), n = %d, weights %s",
                             if (length(kinds)) paste(kinds, collapse = "+") else "nothing",
                             paste(ranks, collapse = " "), t, top, m - top * block_rows, n,
                             if (length(a$w)) weight_style else "none"))
  }
}

# The sorted and read-through routes' back pass, which forms the product two
# rows at a time inside back substitution and the four edge rows after it:
# n from 5 on (one odd step, then pairs), a special at any rank, the input
# ascending (read where it lies), strictly decreasing or shuffled (read
# through the order), one in twenty with a shorter w.
families$small_ranks <- function(i) {
  n <- 5L + (i - 1L) %% 22L
  function() {
    r <- sample.int(n, 1L) - 1L
    ranks <- c(r, if (runif(1L) < 0.3) sample.int(n, 1L) - 1L)
    kinds <- sample(special_kinds, length(ranks), replace = TRUE)
    weight_style <- sample(weight_styles, 1L)
    sorted <- with_specials(n, sample(abscissa_styles, 1L), weight_style, ranks, kinds)
    order_kind <- sample(c("ascending", "descending", "random"), 1L)
    a <- arranged(sorted$xs, sorted$ws, arrangement(n, order_kind))
    how <- if (length(a$w) && runif(1L) < 0.05) "shorter_few" else "same"
    w <- resize_weights(a$w, n, how)
    pseudo(a$x, w, sprintf("%s at ranks %s, %s order, weights %s of length %d",
                           paste(kinds, collapse = "+"), paste(ranks, collapse = " "), order_kind,
                           weight_style, length(w)))
  }
}
# (their cases, as shares of CASES, come on top of those of the families above)
path_families <- c(radix_buckets = 0.1, block_edges = 0.1, sorted_paths = 0.06,
                   half_blocks = 0.05, small_ranks = 0.05)

# How the cases are shared out among the families (the large calls are few
# at any CASES).
shares <- c(sorted = 0.09, decreasing = 0.05, small_unsorted = 0.14, blocks = 0.12,
            reads_close = 0.07, special_ranks = 0.22, lowest_gammas_overflow = 0.05,
            specials_anywhere = 0.08, tiny = 0.05,
            pseudo_arguments = 0.01, tridiag = 0.11, tridiag_arguments = 0.01)
large_count <- min(length(large) + 2L, n_cases %/% 375L)
counts <- pmax(floor(shares / sum(shares) * (n_cases - large_count)), 1)
counts[["special_ranks"]] <- counts[["special_ranks"]] + (n_cases - large_count - sum(counts))
counts <- c(counts, large = large_count)
counts <- counts[counts > 0L]
plan <- do.call(rbind, lapply(names(counts), function(f) {
  data.frame(family = f, number = seq_len(counts[[f]]))
}))
plan <- plan[seq_len(min(nrow(plan), n_cases)), ]
plan$seed <- 20270000L + seq_len(nrow(plan))
# The families chosen by the paths of the long sort, the block solve and the
# sorted route come on top, with seeds of their own: the cases above stay
# what they were.
path_counts <- pmax(floor(path_families * n_cases), 1)
path_plan <- do.call(rbind, lapply(names(path_counts), function(f) {
  data.frame(family = f, number = seq_len(path_counts[[f]]))
}))
path_plan$seed <- 30270000L + seq_len(nrow(path_plan))
plan <- rbind(plan, path_plan)
if (!is.null(only_seeds)) plan <- plan[plan$seed %in% only_seeds, ]

# ---- Calls and their comparison ---------------------------------------------

# The value, warnings and error of one call.
run_call <- function(build, case) {
  caught <- vector("list", 16L)
  warned <- 0L
  keep <- function(w) {
    warned <<- warned + 1L
    if (warned > length(caught)) length(caught) <<- 2L * length(caught)
    caught[[warned]] <<- w
    invokeRestart("muffleWarning")
  }
  a <- case$args
  call <- if (case$routine == "pseudo") {
    function() .Call(build$pseudo, a$x, a$w)
  } else {
    function() .Call(build$tridiag, a$a, a$b, a$c, a$d)
  }
  error <- NULL
  value <- withCallingHandlers(tryCatch(call(), error = function(e) {
    error <<- e
    NULL
  }), warning = keep)
  warnings <- caught[seq_len(warned)]
  list(value = value,
       warnings = vapply(warnings, function(w) paste(paste(class(w), collapse = "/"),
                                                     conditionMessage(w), sep = ": "), ""),
       error = if (!is.null(error)) paste(paste(class(error), collapse = "/"),
                                          conditionMessage(error), sep = ": "))
}

# The caller's arguments as they were (by their bits: -0 and NaN payloads
# count), to check afterwards that neither build changed them.
fingerprint <- function(args) {
  lapply(args, function(v) if (is.double(v)) bits_of(v) else v)
}

# What differs between two results: NULL if nothing; else a list with `kind`
# ("differ" or "allowed") and the lines that say what.
compare_values <- function(old, new, where = function(i) "") {
  if (!is.double(old) || !is.double(new) || length(old) != length(new) ||
      !identical(attributes(old), attributes(new))) {
    if (identical(old, new)) return(NULL)
    return(list(kind = "differ", lines = sprintf(
      "results of another shape: %s of length %d against %s of length %d",
      typeof(old), length(old), typeof(new), length(new))))
  }
  old_bits <- bits_of(old)
  new_bits <- bits_of(new)
  if (identical(old_bits, new_bits)) return(NULL)
  old_na <- is.na(old)
  new_na <- is.na(new)
  differs <- old_bits != new_bits
  dim(differs) <- c(8L, length(old))
  differs <- which(colSums(differs) > 0L)
  hard <- differs[!(old_na[differs] & new_na[differs])]
  if (length(hard)) {
    shown <- head(hard, 5L)
    lines <- c(sprintf("%d elements differ (NA or NaN on one side only, or other bits of a value)",
                       length(hard)),
               sprintf("  element %d (of %d%s): old %s, new %s", shown, length(old), where(shown),
                       vapply(old[shown], show_value, ""), vapply(new[shown], show_value, "")))
    return(list(kind = "differ", lines = lines))
  }
  na_nan <- differs[is.nan(old[differs]) != is.nan(new[differs])]
  payload <- setdiff(differs, na_nan)
  shown <- head(differs, 3L)
  list(kind = "allowed",
       na_nan = length(na_nan) > 0L, payload = length(payload) > 0L,
       lines = c(sprintf("allowed: %d elements NA against NaN, %d with another NaN's bits",
                         length(na_nan), length(payload)),
                 sprintf("  element %d (of %d%s): old %s, new %s", shown, length(old), where(shown),
                         vapply(old[shown], show_value, ""), vapply(new[shown], show_value, ""))))
}

compare_case <- function(case) {
  before <- fingerprint(case$args)
  old <- run_call(builds$old, case)
  old_left <- identical(fingerprint(case$args), before)
  new <- run_call(builds$new, case)
  new_left <- identical(fingerprint(case$args), before)
  lines <- character()
  if (!old_left || !new_left) {
    lines <- c(lines, sprintf("the caller's arguments were changed by %s",
                              paste(c("old", "new")[!c(old_left, new_left)], collapse = " and ")))
  }
  if (!identical(old$error, new$error)) {
    lines <- c(lines, sprintf("errors differ: old %s; new %s", format(old$error %||% "none"),
                              format(new$error %||% "none")))
  }
  if (!identical(old$warnings, new$warnings)) {
    first <- which(old$warnings[seq_len(min(length(old$warnings), length(new$warnings)))] !=
                     new$warnings[seq_len(min(length(old$warnings), length(new$warnings)))])[1L]
    if (is.na(first)) first <- min(length(old$warnings), length(new$warnings)) + 1L
    lines <- c(lines, sprintf("warnings differ: old %d, new %d; the first that differs (number %d): old %s; new %s",
                              length(old$warnings), length(new$warnings), first,
                              old$warnings[first] %||% "none", new$warnings[first] %||% "none"))
  }
  # (for the pseudo-response, the element's place in sorted order: row k of
  # the product)
  where <- function(i) {
    x <- case$args$x
    if (case$routine != "pseudo" || !is.double(x)) return("")
    sprintf(", sorted place %s", paste(match(i, stable_order(x)) - 1L, collapse = " "))
  }
  values <- compare_values(old$value, new$value, function(i) vapply(i, where, ""))
  allowed <- NULL
  if (!is.null(values)) {
    if (values$kind == "differ") lines <- c(lines, values$lines) else allowed <- values
  }
  list(lines = lines, allowed = allowed, warnings = length(old$warnings),
       error = !is.null(old$error))
}
`%||%` <- function(a, b) if (is.null(a) || !length(a) || is.na(a[1L])) b else a

# ---- The run ----------------------------------------------------------------

started <- proc.time()[["elapsed"]]
differ <- 0L
allowed_na_nan <- 0L
allowed_payload <- 0L
shown <- 0L
allowed_shown <- 0L
tally <- list()
differ_by_family <- list()
count <- function(key) tally[[key]] <<- (tally[[key]] %||% 0L) + 1L
cat(sprintf("%d cases (%s)\n", nrow(plan),
            paste(names(table(plan$family)), table(plan$family), collapse = ", ")))
for (row in seq_len(nrow(plan))) {
  family <- plan$family[[row]]
  seed <- plan$seed[[row]]
  set.seed(seed)
  maker <- families[[family]](plan$number[[row]])
  set.seed(seed)
  case <- maker()
  route <- if (case$routine == "pseudo") route_of(case$args$x) else "solve_tridiag"
  n <- if (case$routine == "pseudo") length(case$args$x) else length(case$args$b)
  result <- compare_case(case)
  count(sprintf("%-28s", route))
  if (result$error) count(sprintf("%-28s", paste(route, "(an error)")))
  if (result$warnings > 0L) count(sprintf("%-28s", paste(route, "(warnings)")))
  header <- sprintf("seed %d, %s #%d, n = %d, route: %s\n  %s", seed, family, plan$number[[row]],
                    n, route, case$description)
  if (nzchar(save_dir) && (length(result$lines) || !is.null(result$allowed))) {
    dir.create(save_dir, showWarnings = FALSE, recursive = TRUE)
    saveRDS(case[c("routine", "args")], file.path(save_dir, sprintf("%d.rds", seed)))
  }
  if (length(result$lines)) {
    differ <- differ + 1L
    differ_by_family[[family]] <- (differ_by_family[[family]] %||% 0L) + 1L
    if (shown < shown_at_most) {
      shown <- shown + 1L
      cat("DIFFERS: ", header, "\n", paste0("  ", result$lines, collapse = "\n"), "\n", sep = "")
    }
  } else if (!is.null(result$allowed)) {
    count(sprintf("%-28s", paste(route, "(NA/NaN differ, allowed)")))
    allowed_na_nan <- allowed_na_nan + result$allowed$na_nan
    allowed_payload <- allowed_payload + (!result$allowed$na_nan && result$allowed$payload)
    if (allowed_shown < 3L) {
      allowed_shown <- allowed_shown + 1L
      cat("allowed: ", header, "\n", paste0("  ", result$allowed$lines, collapse = "\n"), "\n",
          sep = "")
    }
  }
}
cat("\ncases by route (a case with an error, with warnings, or whose NA and NaN differ in the\n",
    "allowed ways is also counted on a line of its own):\n", sep = "")
for (key in sort(names(tally))) cat(sprintf("  %s %5d\n", key, tally[[key]]))
if (differ > 0L) {
  cat("cases that differ, by family:\n")
  for (f in names(differ_by_family)) {
    cat(sprintf("  %-24s %5d of %d\n", f, differ_by_family[[f]], sum(plan$family == f)))
  }
}
cat(sprintf("NA against NaN only (allowed): %d cases; another NaN's sign or payload only (allowed): %d cases\n",
            allowed_na_nan, allowed_payload))
cat(sprintf("%.0f s\n", proc.time()[["elapsed"]] - started))
cat(sprintf("same bits: %d cases, %d differ\n", nrow(plan), differ))
quit(save = "no", status = if (differ > 0L) 1L else 0L)
