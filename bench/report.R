# What a reader sees first of a benchmark run: the short table of the
# README's performance section and the figure (man/figures/benchmark.png), both
# from the measurements of one run of bench/bench.R, which sources this file
# and calls the functions at its end. They take a list `run` of what that
# run measured (none of them times anything):
#   commit, date, cpu, cores   where and when: the commit's short hash, the
#                              day (YYYY-MM-DD, UTC), the processor, its cores
#   dirty                      whether the tree had uncommitted changes
#   max_rounds                 KESTOVANE_BENCH_MAX_ROUNDS, or NA
#   scale                      the scale table, one row per power of ten:
#                              power, skipped ("" or why it was left out), the
#                              warm medians of time / order() weighted,
#                              unweighted and sorted (the call on sorted x),
#                              ns per observation call_ns, unweighted_ns,
#                              sorted_ns and order_ns, and bytes (peak memory
#                              per observation on unsorted x)
#   shapes                     the shape table's cells: shape (its name),
#                              kind (as shape_kinds in common.R), weights
#                              ("w" or "u"), power (6 or 7) and session (the
#                              median ratio, as a working session sees it)
#   sweep                      time against n: routine ("solver", "pseudo"),
#                              candidate, n, seconds (median per call)
#   ratios                     medians of single figures: pseudo_matrix,
#                              kept_sorted, solver_dgtsv, solver_matrix, and
#                              sorted_bytes and solver_bytes (peak memory at
#                              n = 10^7 per observation, per row)
# Any of them may be NA, or missing, where the run did not measure it: the
# table says so and the figure leaves it out.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Two significant digits: the ratios move by 10 to 15 % from run to run.
format_ratio <- function(v) {
  if (!length(v)) return("–")
  ifelse(is.na(v), "–", formatC(signif(v, 2), digits = 2, format = "fg", flag = "#"))
}
format_range <- function(v) {
  v <- v[!is.na(v)]
  if (!length(v)) return("–")
  low <- format_ratio(min(v))
  high <- format_ratio(max(v))
  if (low == high) low else paste0(low, "–", high)
}

# Lines of at most 78 characters, none broken within a `code span`.
wrap_text <- function(text) {
  spans <- gregexpr("`[^`]*`", text)
  regmatches(text, spans) <- lapply(regmatches(text, spans), function(s) gsub(" ", "\001", s, fixed = TRUE))
  gsub("\001", " ", strwrap(text, width = 78), fixed = TRUE)
}

# The kinds of shape (common.R) as the table and the figure group them.
# (`words` takes the number of shapes; the figure names each shape.)
shape_groups <- list(
  list(kinds = c("distinct", "few ties"), against = "order",
       words = "in no useful order (%d shapes)", title = "in no useful order"),
  list(kinds = "almost", against = "order",
       words = "almost in order (%d shapes)", title = "almost in order"),
  list(kinds = "tied", against = "order",
       words = "heavily tied (%d shapes; every value NaN)", title = "heavily tied (every value NaN)"),
  list(kinds = "sorted", against = "solve",
       words = "sorted, either way (%d shapes)", title = "sorted, against solve_tridiag()"))

# The rows of the short table: input, n, against, weighted, unweighted.
performance_rows <- function(run) {
  rows <- list()
  add <- function(input, n, against, weighted, unweighted = "") {
    row <- c(input, n, against, weighted, unweighted)
    stopifnot(length(row) == 5L)
    rows[[length(rows) + 1L]] <<- row
  }
  scale <- run$scale
  for (power in 6:8) {
    row <- scale[scale$power == power, , drop = FALSE]
    if (!nrow(row)) next
    if (nzchar(row$skipped)) {
      add("normal, in random order", sprintf("10^%d", power), "`order()`",
          paste("left out:", row$skipped), "")
    } else {
      add("normal, in random order", sprintf("10^%d", power), "`order()`",
          format_ratio(row$weighted), format_ratio(row$unweighted))
    }
  }
  add("normal, in random order", "10^6", "the same formulas with `Matrix`",
      format_ratio(run$ratios$pseudo_matrix))
  cells <- run$shapes
  for (group in shape_groups) {
    in_group <- cells[cells$kind %in% group$kinds, , drop = FALSE]
    if (!nrow(in_group)) next
    count <- length(unique(in_group$shape))
    add(sprintf(group$words, count), "10^6, 10^7",
        if (group$against == "order") "`order()`" else "`solve_tridiag()`, same n",
        format_range(in_group$session[in_group$weights == "w"]),
        format_range(in_group$session[in_group$weights == "u"]))
  }
  add("normal, x and w kept sorted", "10^6", "the same call, in random order",
      format_ratio(run$ratios$kept_sorted))
  rows <- do.call(rbind, rows)
  colnames(rows) <- c("x", "n", "time of the call / time of", "weighted", "unweighted")
  rows
}

# The generated part of the README's performance section: what was measured
# where, the table, memory and the solver in a sentence each, and the figure.
# `figure` is the figure's path from the file the lines go to (NULL: none).
performance_section <- function(run, figure = "man/figures/benchmark.png") {
  rows <- performance_rows(run)
  table <- c(
    paste0("| ", paste(colnames(rows), collapse = " | "), " |"),
    "|---|---|---|---:|---:|",
    apply(rows, 1L, function(row) paste0("| ", paste(row, collapse = " | "), " |")))
  where <- sprintf("At commit %s%s (%s), on an %s with %d cores shared with other work,",
                   run$commit, if (isTRUE(run$dirty)) " with uncommitted changes" else "",
                   run$date, run$cpu, run$cores)
  capped <- if (!is.na(run$max_rounds %||% NA)) {
    sprintf(" This run took at most %d rounds per figure (`KESTOVANE_BENCH_MAX_ROUNDS`): its figures are not to be published.",
            run$max_rounds)
  } else ""
  bytes <- run$scale$bytes[run$scale$power == 7L]
  memory <- if (length(bytes) && !is.na(bytes)) {
    sprintf("Peak memory beyond the inputs at n = 10^7, result included: %.0f bytes per observation on x in random order, %.0f on sorted x (x itself takes 8).",
            bytes, run$ratios$sorted_bytes %||% NA_real_)
  } else character()
  solver <- sprintf("`solve_tridiag()` at n = 10^6 takes %s times as long as LAPACK's `dgtsv` with the copies its interface needs, and %s times as long as building and solving the system with `Matrix`.",
                    format_ratio(run$ratios$solver_dgtsv), format_ratio(run$ratios$solver_matrix))
  missing <- any(rows[, c("weighted", "unweighted")] == "–")
  c(wrap_text(paste0(
      where,
      " every timing process pinned to one core; on such a machine the ratios move by 10 to 15 % from one run to the next.",
      " Each is the median over rounds of the ratio of two times measured side by side in one process,",
      " each call after an untimed one of the same size; but a row of shapes gives the range over its shapes",
      " and both n, each call after a garbage collection and no warm-up call, as a working session makes them.",
      " `order()` is `order(x, method = \"radix\")`.",
      capped)),
    "",
    table,
    if (missing) c("", "(–: not measured in this run.)"),
    "",
    wrap_text(paste(c(memory, solver), collapse = " ")),
    if (!is.null(figure)) {
      c("", sprintf("![Time per observation against n; time against order() by shape of x](%s)", figure))
    })
}

# Replaces the lines strictly between the lines `start` and `end` of `path`
# by `lines`. Returns whether it found both markers (and wrote the file).
replace_between_markers <- function(path, lines, start = "<!-- performance:start -->",
                                    end = "<!-- performance:end -->") {
  # (the bytes as they are, whatever the locale)
  text <- readLines(path)
  from <- which(text == start)
  to <- which(text == end)
  if (length(from) != 1L || length(to) != 1L || to < from) return(FALSE)
  writeLines(c(text[seq_len(from)], lines, text[to:length(text)]), path)
  TRUE
}

# ---------------------------------------------------------------------------
# The figure: time per observation against n (left), and time against
# order() by shape of x (right).

figure_colours <- c(weighted = "#D55E00", unweighted = "#0072B2", sorted = "#E69F00",
                    order = "#444444")

# Time per observation on normal x from 10^3 on: the time against n (each
# candidate in a process of its own) and, at 10^8, the scale table's warm
# rounds. One row per candidate and n: series, n, ns.
per_observation_series <- function(run) {
  names <- c(weighted = "kestovane, weighted", unweighted = "kestovane, unweighted",
             sorted = "kestovane, sorted x, weighted", order = "order(x, method = \"radix\")")
  sweep <- run$sweep
  rows <- list()
  for (series in names(names)) {
    s <- sweep[sweep$routine == "pseudo" & sweep$candidate == names[[series]] & sweep$n >= 1000, ]
    if (nrow(s)) rows[[length(rows) + 1L]] <- data.frame(series = series, n = s$n, ns = s$seconds / s$n * 1e9)
  }
  large <- run$scale[run$scale$power == 8L & !nzchar(run$scale$skipped), , drop = FALSE]
  if (nrow(large)) {
    ns <- c(weighted = large$call_ns, unweighted = large$unweighted_ns, sorted = large$sorted_ns,
            order = large$order_ns)
    rows[[length(rows) + 1L]] <- data.frame(series = names(ns), n = 1e8, ns = unname(ns))
  }
  d <- do.call(rbind, rows)
  d[!is.na(d$ns), , drop = FALSE]
}

log_ticks <- function(range) {
  ticks <- as.vector(outer(c(1, 2, 5), 10^(floor(log10(range[1L])):ceiling(log10(range[2L])))))
  ticks[ticks >= range[1L] & ticks <= range[2L]]
}

plot_per_observation <- function(run) {
  d <- per_observation_series(run)
  legend_text <- c(weighted = "ng_pseudo_response_rcpp(x, w)", unweighted = "ng_pseudo_response_rcpp(x)",
                   sorted = "ng_pseudo_response_rcpp(x, w), x sorted",
                   order = "order(x, method = \"radix\")")
  pch <- c(weighted = 19, unweighted = 19, sorted = 17, order = 15)
  lty <- c(weighted = 1, unweighted = 1, sorted = 1, order = 2)
  y_range <- range(d$ns) * c(0.8, 1.6)
  plot(NA, xlim = c(1e3, 1e8), ylim = y_range, log = "xy", xaxt = "n", yaxt = "n",
       xlab = "n (observations)", ylab = "median time per observation (ns)",
       main = "")
  graphics::title("Time per observation, normal x", line = 3)
  decades <- 10^(3:8)
  graphics::axis(1, at = decades, labels = parse(text = paste0("10^", 3:8)))
  y_ticks <- log_ticks(y_range)
  graphics::axis(2, at = y_ticks, labels = format(y_ticks), las = 1)
  graphics::abline(h = y_ticks, v = decades, col = "grey90")
  present <- intersect(names(legend_text), unique(d$series))
  for (series in present) {
    s <- d[d$series == series, ]
    s <- s[order(s$n), ]
    graphics::lines(s$n, s$ns, type = "o", pch = pch[[series]], cex = 0.8, lwd = 2,
                    lty = lty[[series]], col = figure_colours[[series]])
  }
  left_out <- run$scale$skipped[run$scale$power == 8L]
  if (length(left_out) && nzchar(left_out)) {
    graphics::mtext("n = 10^8 left out", side = 3, line = 0.2, adj = 1, cex = 0.75)
  }
  graphics::legend("topleft", legend = legend_text[present], col = figure_colours[present],
                   lwd = 2, pch = pch[present], lty = lty[present], bty = "n", cex = 0.85,
                   inset = c(0, 0.01), bg = "white")
}

plot_by_shape <- function(run) {
  cells <- run$shapes
  # rows from the top: each group's title, then its shapes
  labels <- character()
  bold <- logical()
  shape_row <- integer()
  for (group in shape_groups) {
    shapes <- unique(cells$shape[cells$kind %in% group$kinds])
    if (!length(shapes)) next
    labels <- c(labels, group$title, shapes)
    bold <- c(bold, TRUE, rep(FALSE, length(shapes)))
  }
  y <- rev(seq_along(labels)) # the first label at the top
  names(y) <- ifelse(bold, paste0("group: ", labels), labels)
  x_range <- c(0, max(1.25, max(cells$session, na.rm = TRUE) * 1.05))
  old <- graphics::par(mar = c(4.2, 13.5, 4.6, 1))
  on.exit(graphics::par(old))
  plot(NA, xlim = x_range, ylim = c(0.5, length(labels) + 0.5), yaxt = "n", yaxs = "i",
       xlab = "time / time of order(x, method = \"radix\")", ylab = "", main = "")
  graphics::title("Time by shape of x", line = 3)
  graphics::abline(v = seq(0, x_range[2L], by = 0.25), col = "grey90")
  graphics::abline(v = 1, lty = 2, col = "grey40")
  graphics::abline(h = y[bold] + 0.5, col = "grey75")
  graphics::axis(2, at = y[!bold], labels = labels[!bold], las = 1, cex.axis = 0.85, tick = FALSE,
                 line = -0.6)
  graphics::text(graphics::par("usr")[1L], y[bold], labels[bold], adj = c(1.02, 0.5), xpd = TRUE,
                 font = 2, cex = 0.85)
  pch <- c("6" = 19, "7" = 2)
  offset <- c("6" = 0.15, "7" = -0.15)
  for (i in seq_len(nrow(cells))) {
    cell <- cells[i, ]
    if (is.na(cell$session)) next
    power <- as.character(cell$power)
    graphics::points(cell$session, y[[cell$shape]] + offset[[power]], pch = pch[[power]], cex = 1.05,
                     lwd = 1.6, col = figure_colours[[if (cell$weights == "w") "weighted" else "unweighted"]])
  }
  # (above the plot, where no point can be)
  graphics::legend("bottom", inset = c(0, 1), xpd = TRUE, ncol = 2, bty = "n", cex = 0.8,
                   legend = c("weighted, n = 10^6", "weighted, n = 10^7",
                              "unweighted, n = 10^6", "unweighted, n = 10^7"),
                   pch = c(19, 2, 19, 2), pt.lwd = 1.6,
                   col = figure_colours[c("weighted", "weighted", "unweighted", "unweighted")])
}

# Writes the figure to `path` (PNG).
write_benchmark_figure <- function(run, path) {
  grDevices::png(path, width = 1600, height = 820, res = 140, type = "cairo")
  on.exit(grDevices::dev.off())
  graphics::layout(matrix(1:2, 1L), widths = c(1, 1.25))
  graphics::par(mar = c(4.2, 4.6, 4.6, 1))
  plot_per_observation(run)
  plot_by_shape(run)
  invisible(path)
}
