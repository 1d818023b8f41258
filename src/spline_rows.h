// The rows of the natural cubic spline's pseudo-response, each formula
// written once, in the operation order of the dense construction below.
//
// With the n observations sorted by abscissa (xs, and the weights ws), m =
// n - 2, W the diagonal matrix of ws, Q (n x m) the second-difference matrix
// and P (m x m) the symmetric tridiagonal coupling matrix of the natural
// cubic spline, the sorted result is f = W^-1 (Q P^-1 mu + g). The dense
// construction, whose operations every route does one by one:
//   1. h[j] = xs[j+1] - xs[j]; alpha[j] = ws[j] / h[j] and beta[j] = ws[j]
//      h[j], but for alpha[n-2] = (ws[n-2] + ws[n-1]) / h[n-2] and beta[n-2]
//      = (ws[n-2] - 0.5 ws[n-1]) h[n-2];
//   2. g from zeros: for j = 0 .. n-2, g[j] = alpha[j] + g[j], then g[j+1] =
//      g[j+1] - alpha[j] (so g[0] = alpha[0] + 0, g[k] = alpha[k] + (0 -
//      alpha[k-1]) and g[n-1] = 0 - alpha[n-2]);
//   3. mu[k] = (beta[k] + 2 beta[k+1]) / 3, for k < m;
//   4. r[j] = 1 / h[j]; P(k, k) = (h[k+1] + h[k]) * 2 / 3, P(k, k-1) = h[k] / 3
//      and P(k, k+1) = h[k+1] / 3; Q(l, l) = r[l], Q(l+1, l) = -(r[l] +
//      r[l+1]) and Q(l+2, l) = r[l+1]; every other entry 0;
//   5. gamma = P^-1 mu, by the Thomas algorithm (thomas_rows.h);
//   6. f[k] = (s + g[k]) / ws[k], s the sum from +0 of Q(k, l) gamma[l] over
//      every column l in ascending order.
// P and Q are banded, so neither is stored: each entry is formed where it is
// used, and the dense sum is reduced to its three band terms plus the only
// effect the zero entries can have (0 * gamma[l] is NaN where gamma[l] is
// not finite). Memory and time are linear in n.
//
// The formulas are templates on double or `pair` (two rows as two lanes,
// arithmetic.h). The rows between the edges take them whole; the edge rows
// (the first and last rows of each system, the last forms of alpha and
// beta, Q's zero columns) are a thin layer that chooses which terms exist,
// around the same formulas.
//
// Words, here and in the solves: row k's band is Q's columns k - 2 .. k, and
// a column lies before or after it by index. The rows above row k are those
// of higher index, so the top block holds the last rows, and back
// substitution comes down from the top.
#ifndef KESTOVANE_SPLINE_ROWS_H
#define KESTOVANE_SPLINE_ROWS_H

#include "arithmetic.h"
#include "thomas_rows.h"

namespace kestovane {

template <class T>
inline T spacing(T x_k, T x_next) {
    return x_next - x_k;
}

// ---- The band system P gamma = mu --------------------------------------------

template <class T>
inline T beta(T w_j, T h_j) {
    return w_j * h_j;
}
inline double beta_last(double w_before_last, double w_last, double h_before_last) {
    return (w_before_last - 0.5 * w_last) * h_before_last;
}

// P(k, k+1) = P(k+1, k), from h[k+1]: each serves two rows, as `above` of row k
// and `below` of row k + 1.
template <class T>
inline T off_diagonal(T h_next) {
    return h_next / 3.0;
}

// Row k of the band system, but for its element below the diagonal.
template <class T>
struct band_row {
    T diag;
    T above;
    T rhs;
};

template <class T>
inline band_row<T> band_row_of(T h_k, T h_next, T beta_k, T beta_next) {
    return band_row<T>{(h_next + h_k) * 2.0 / 3.0, off_diagonal(h_next),
                       (beta_k + 2.0 * beta_next) / 3.0};
}

// beta[j] of any j, in its last form for j = n - 2.
template <class Weights>
inline double beta_at(const Weights& ws, int n, int j, double h_j) {
    if (j == n - 2) return beta_last(ws[n - 2], ws[n - 1], h_j);
    return beta(ws[j], h_j);
}

// Row k of the band system, for any k < m.
template <class Abscissae, class Weights>
inline band_row<double> band_row_at(Abscissae xs, const Weights& ws, int n, int k) {
    const double h_k = spacing(xs[k], xs[k + 1]);
    const double h_next = spacing(xs[k + 1], xs[k + 2]);
    return band_row_of(h_k, h_next, beta_at(ws, n, k, h_k), beta_at(ws, n, k + 1, h_next));
}

// A row between the first and the last (1 <= k, k + 1 <= m - 1), where beta
// has its plain form; as lanes, rows i and i + 1.
template <class T>
inline band_row<T> interior_band_row(T x_k, T x_next, T x_after, T w_k, T w_next) {
    const T h_k = spacing(x_k, x_next);
    const T h_next = spacing(x_next, x_after);
    return band_row_of(h_k, h_next, beta(w_k, h_k), beta(w_next, h_next));
}
template <class Abscissae, class Weights>
inline band_row<pair> interior_band_rows(Abscissae xs, const Weights& ws, int i) {
    return interior_band_row(pair{xs[i], xs[i + 1]}, pair{xs[i + 1], xs[i + 2]},
                             pair{xs[i + 2], xs[i + 3]}, pair{ws[i], ws[i + 1]},
                             pair{ws[i + 1], ws[i + 2]});
}

// Forward elimination from row to row: the c' and d' of the row before, and
// its `above`, which is the next row's `below`; as lanes, two chains of
// rows, one in each.
template <class T>
struct elimination_chain_of {
    eliminated<T> row;
    T below;
    void next(T diag, T above, T rhs) {
        row = eliminate_next(row, below, diag, above, rhs);
        below = above;
    }
};
using elimination_chain = elimination_chain_of<double>;

// Row 0 of the system, eliminated; for m == 1 its d' is the whole solution
// (beta_at gives row 1's beta its last form).
template <class Abscissae, class Weights>
inline eliminated<double> eliminate_row_0(Abscissae xs, const Weights& ws, int n) {
    const band_row<double> row = band_row_at(xs, ws, n, 0);
    return eliminate_first(row.diag, row.above, row.rhs);
}

// Rows [from, to), 1 <= from <= to <= m - 1 (between the first and the
// last), from the state of row from - 1 in `row`, which is left as the state
// of row to - 1; store(i, c', d') receives each row's. The bands, which
// depend on the spacings and weights alone, are formed two rows at a time,
// off the chain from row to row (a multiplication, a subtraction and a
// division), which bounds the loop. (ws.prepare(i) lets a view that is
// filled as it is read get ready for elements up to i + 3.)
template <class Abscissae, class Weights, class Store>
inline void eliminate_rows(Abscissae xs, Weights& ws, int from, int to, eliminated<double>& row,
                           Store store) {
    if (from >= to) return;
    elimination_chain chain{row, off_diagonal(spacing(xs[from], xs[from + 1]))};
    int i = from;
    for (; i + 1 < to; i += 2) {
        ws.prepare(i);
        const band_row<pair> bands = interior_band_rows(xs, ws, i);
        chain.next(bands.diag[0], bands.above[0], bands.rhs[0]);
        store(i, chain.row.c, chain.row.d);
        chain.next(bands.diag[1], bands.above[1], bands.rhs[1]);
        store(i + 1, chain.row.c, chain.row.d);
    }
    if (i < to) {
        ws.prepare(i);
        const band_row<double> band = interior_band_row(xs[i], xs[i + 1], xs[i + 2], ws[i], ws[i + 1]);
        chain.next(band.diag, band.above, band.rhs);
        store(i, chain.row.c, chain.row.d);
    }
    row = chain.row;
}

// gamma[m - 1], from the state of row m - 2 (m >= 2).
template <class Abscissae, class Weights>
inline double eliminate_last_row(Abscissae xs, const Weights& ws, int n, eliminated<double> before) {
    const int last = n - 3;
    const band_row<double> band = band_row_at(xs, ws, n, last);
    return eliminate_last(before, off_diagonal(spacing(xs[last], xs[last + 1])), band.diag,
                          band.rhs);
}

// ---- The product f = W^-1 (Q gamma + g) ----------------------------------------

template <class T>
inline T reciprocal(T h_j) {
    return 1.0 / h_j;
}
template <class T>
inline T alpha(T w_j, T h_j) {
    return w_j / h_j;
}
inline double alpha_last(double w_before_last, double w_last, double h_before_last) {
    return (w_before_last + w_last) / h_before_last;
}

// alpha[j] of any j, in its last form for j = n - 2.
template <class Weights>
inline double alpha_at(const Weights& ws, int n, int j, double h_j) {
    if (j == n - 2) return alpha_last(ws[n - 2], ws[n - 1], h_j);
    return alpha(ws[j], h_j);
}

// r[j] and alpha[j] (alpha in its last form for j = n - 2), j <= n - 2; 0
// where the spacing does not exist.
struct spacing_terms {
    double r = 0.0;
    double alpha = 0.0;
};
template <class Abscissae, class Weights>
inline spacing_terms spacing_terms_at(Abscissae xs, const Weights& ws, int n, int j) {
    const double h_j = spacing(xs[j], xs[j + 1]);
    return spacing_terms{reciprocal(h_j), alpha_at(ws, n, j, h_j)};
}

// Row k of Q: columns k - 2, k - 1 and k.
template <class T>
struct q_row {
    T left;
    T middle;
    T right;
};

template <class T>
inline q_row<T> q_row_of(T r_before, T r_k) {
    return q_row<T>{r_before, -(r_before + r_k), r_k};
}

// One column of the sum: the sum so far plus Q(k, l) gamma[l].
template <class S, class T>
inline auto add_column(S sum, T q, T gamma) {
    return sum + q * gamma;
}

// Row k's band columns k - 2, k - 1 and k, in ascending order, added to
// `sum` (0, or 0 and the zero column before the band).
template <class S, class T>
inline auto add_band(S sum, const q_row<T>& q, T gamma_left, T gamma_middle, T gamma_right) {
    const auto with_left = add_column(sum, q.left, gamma_left);
    const auto with_middle = add_column(with_left, q.middle, gamma_middle);
    return add_column(with_middle, q.right, gamma_right);
}

// g[k], as the dense construction forms it from zeros: first 0 - alpha[k-1]
// (carried over from row k - 1), then alpha[k] added.
template <class T>
inline T g_carried(T alpha_before) {
    return 0.0 - alpha_before;
}
template <class T>
inline T g_entry(T alpha_k, T carried) {
    return alpha_k + carried;
}

template <class T>
inline T pseudo_value(T sum, T g_k, T w_k) {
    return (sum + g_k) / w_k;
}

// What row k of the product takes from the spacings and weights: r[k-1],
// r[k], alpha[k-1] and alpha[k] (0 where they do not exist), and ws[k].
template <class T>
struct product_terms {
    T r_before;
    T r_k;
    T alpha_before;
    T alpha_k;
    T w_k;
};

// f[k] from its sum over Q's columns: g[k] added, then the division.
template <class T>
inline T value_of_sum(T sum, const product_terms<T>& t) {
    return pseudo_value(sum, g_entry(t.alpha_k, g_carried(t.alpha_before)), t.w_k);
}

// A row between the edges (2 <= k <= n - 3) with every gamma of the system
// finite: its three band columns, and no zero column that counts.
template <class T>
inline T interior_value(const product_terms<T>& t, T gamma_left, T gamma_middle, T gamma_right) {
    return value_of_sum(add_band(0.0, q_row_of(t.r_before, t.r_k), gamma_left, gamma_middle,
                                 gamma_right),
                        t);
}

// Rows k - 1 and k as lanes, both between the edges (3 <= k <= n - 3), with
// every gamma of the system finite, for a product that goes up the rows:
// gamma_low holds gamma[k - 3] and gamma[k - 2], gamma_high gamma[k - 1] and
// gamma[k]. Takes r[k] and alpha[k] from `above` (the row above the pair)
// and leaves r[k - 2] and alpha[k - 2] there, for the pair below.
template <class Abscissae, class Weights>
inline pair interior_value_pair(Abscissae xs, const Weights& ws, int k, pair gamma_low,
                                pair gamma_high, spacing_terms& above) {
    const pair h = spacing(pair{xs[k - 2], xs[k - 1]}, pair{xs[k - 1], xs[k]}); // h[k-2], h[k-1]
    const pair r = reciprocal(h);
    const pair a = alpha(pair{ws[k - 2], ws[k - 1]}, h);
    const product_terms<pair> terms{r, pair{r[1], above.r}, a, pair{a[1], above.alpha},
                                    pair{ws[k - 1], ws[k]}};
    above = spacing_terms{r[0], a[0]};
    return interior_value(terms, gamma_low, pair{gamma_low[1], gamma_high[0]}, gamma_high);
}

// gamma - gamma: +0 for a finite gamma, NaN for an infinity or a NaN. Summed
// over the gammas a loop forms, the sum stays 0 only if every one was finite
// (a NaN stays in the sum): the test costs one operation a gamma, off the
// chains and with no branch, where a test of each costs several.
template <class T>
inline T finiteness_term(T gamma) {
    return gamma - gamma;
}

// A zero column of Q changes row k's sum only through 0 * gamma[l] = NaN
// for a non-finite gamma[l]: the sum starts at +0 and so never becomes -0,
// and adding +0 or -0 leaves any other sum as it is. So only the first such
// column before the band and the first after it can count.
struct zero_column {
    bool counts;
    double gamma;
};
constexpr zero_column no_zero_column{false, 0.0};

// Any row k of the n rows, the edges included: interior_value's sum with
// each band column under the condition that row k has it (gamma_of(l) is
// read for those alone) and the zero columns that count around them, and g
// in its edge forms, alpha[0] + 0 and 0 - alpha[n-2].
template <class Gamma>
inline double row_value(int k, int n, const product_terms<double>& t, Gamma gamma_of,
                        zero_column before, zero_column after) {
    const int m = n - 2;
    const q_row<double> q = q_row_of(t.r_before, t.r_k);
    double sum = 0.0;
    if (before.counts) sum = add_column(sum, 0.0, before.gamma);
    if (k >= 2) sum = add_column(sum, q.left, gamma_of(k - 2));
    if (k >= 1 && k <= m) sum = add_column(sum, q.middle, gamma_of(k - 1));
    if (k <= m - 1) sum = add_column(sum, q.right, gamma_of(k));
    if (after.counts) sum = add_column(sum, 0.0, after.gamma);
    if (k == 0) return pseudo_value(sum, g_entry(t.alpha_k, 0.0), t.w_k);
    if (k == n - 1) return pseudo_value(sum, g_carried(t.alpha_before), t.w_k);
    return value_of_sum(sum, t);
}

// The value of every row whose zero column before the band counts (the
// block solve sets them at the end): the sum's first term is then NaN, and
// the row's value a NaN. Which NaN (its payload, and so NA against NaN in
// R) is not promised, here or anywhere a NaN meets another.
inline double zero_column_nan(double non_finite_gamma) {
    return add_column(0.0, 0.0, non_finite_gamma);
}

} // namespace kestovane

#endif
