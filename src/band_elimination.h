// The band system P gamma = mu of the natural cubic spline, row by row: its
// bands and right-hand side formed on the fly from the sorted abscissae and
// weights, and forward elimination, the same operations wherever a row is
// formed (so the same bits). Shared by the solve of sorted input and the
// solve of sorted copies by blocks (sorted_copies.cpp). Templates on views
// that give element k in sorted order.
#ifndef KESTOVANE_BAND_ELIMINATION_H
#define KESTOVANE_BAND_ELIMINATION_H

#include "kestovane.h"

namespace kestovane {

// Element k of a vector in sorted order: where it lies, or reversed. The
// same views give the place of observation k in the input.
// (prepare(k) is where a view that is filled as it is read gets ready for
// elements up to k + 3.)
struct as_stored {
    const double* v;
    double operator[](int k) const { return v[k]; }
    void prepare(int) const {}
};
struct reversed {
    const double* v;
    int last;
    double operator[](int k) const { return v[last - k]; }
    void prepare(int) const {}
};
struct unit_weights {
    double operator[](int) const { return 1.0; }
    void prepare(int) const {}
};
// Element k of a vector in sorted order, read through the order.
struct through_order {
    const double* v;
    const int* order;
    double operator[](int k) const { return v[order[k]]; }
    void prepare(int) const {}
};
// Reads and writes that fall anywhere in memory are announced this many rows
// ahead, so that several cache misses are in flight.
constexpr int prefetch_distance = 32;

// Two doubles, operated on lane by lane: one instruction does both (SSE2 on
// x86-64, NEON on arm64), and each lane is rounded as the same operation on
// doubles would be, so the bits are those of two scalar operations. The
// divider takes a pair as fast as one double, and division bounds the loops
// below.
#if defined(__GNUC__)
typedef double pair __attribute__((vector_size(2 * sizeof(double))));
#else
struct pair {
    double lane[2];
    double operator[](int i) const { return lane[i]; }
};
inline pair operator+(pair a, pair b) { return pair{{a[0] + b[0], a[1] + b[1]}}; }
inline pair operator-(pair a, pair b) { return pair{{a[0] - b[0], a[1] - b[1]}}; }
inline pair operator*(pair a, pair b) { return pair{{a[0] * b[0], a[1] * b[1]}}; }
inline pair operator/(pair a, pair b) { return pair{{a[0] / b[0], a[1] / b[1]}}; }
inline pair operator-(pair a) { return pair{{-a[0], -a[1]}}; }
inline pair operator+(double a, pair b) { return pair{{a, a}} + b; }
inline pair operator-(double a, pair b) { return pair{{a, a}} - b; }
inline pair operator*(double a, pair b) { return pair{{a, a}} * b; }
inline pair operator/(double a, pair b) { return pair{{a, a}} / b; }
inline pair operator*(pair a, double b) { return a * pair{{b, b}}; }
inline pair operator/(pair a, double b) { return a / pair{{b, b}}; }
#endif
// ---- The band system P gamma = mu --------------------------------------------
//
// Solved by the Thomas algorithm with P's bands formed on the fly: diagonal
// (h[k+1] + h[k]) * 2 / 3, off-diagonal h[k+1] / 3 on both sides, right-hand
// side mu[k] = (beta[k] + 2 beta[k+1]) / 3 with beta[j] = ws[j] h[j], and the
// last beta[n-2] = (ws[n-2] - 0.5 ws[n-1]) h[n-2]. Forward elimination gives
// c' and d' row by row; back substitution turns d' into gamma from the last
// row down. The rows are the same operations on the same elements wherever
// they are formed, so they can be formed again from the c' and d' of the row
// before them and give the same bits.

// c' and d' of one row: the state that elimination carries to the next.
struct eliminated {
    double c;
    double d;
};

template <class Weights>
double beta_of(Weights ws, int n, int j, double h_j) {
    if (j == n - 2) return (ws[n - 2] - 0.5 * ws[n - 1]) * h_j;
    return ws[j] * h_j;
}

// Row 0.
template <class Abscissae, class Weights>
eliminated first_row(Abscissae xs, Weights ws, int n) {
    const double h_k = xs[1] - xs[0];
    const double h_next = xs[2] - xs[1];
    const double mu = (beta_of(ws, n, 0, h_k) + 2.0 * beta_of(ws, n, 1, h_next)) / 3.0;
    const double diag = (h_next + h_k) * 2.0 / 3.0;
    return eliminated{(h_next / 3.0) / diag, mu / diag};
}

// The whole solution for m == 1 (n == 3): row 0's d', beta_of giving row 1
// its last form.
template <class Abscissae, class Weights>
double only_row(Abscissae xs, Weights ws, int n) {
    return first_row(xs, ws, n).d;
}

// Rows i and i + 1 between the first and the last: their diagonals, the
// off-diagonals above them and mu, lane by lane. No row here needs beta's
// last form.
struct two_rows {
    pair above;
    pair diag;
    pair mu;
};

template <class Abscissae, class Weights>
inline two_rows bands_of_two_rows(Abscissae xs, Weights& ws, int i) {
    const pair x_k{xs[i], xs[i + 1]};
    const pair x_next{xs[i + 1], xs[i + 2]};
    const pair x_after{xs[i + 2], xs[i + 3]};
    const pair h_pair = x_next - x_k;
    const pair h_next_pair = x_after - x_next;
    const pair beta_pair = pair{ws[i], ws[i + 1]} * h_pair;
    const pair beta_next_pair = pair{ws[i + 1], ws[i + 2]} * h_next_pair;
    return two_rows{h_next_pair / 3.0, (h_next_pair + h_pair) * 2.0 / 3.0,
                    (beta_pair + 2.0 * beta_next_pair) / 3.0};
}

// Elimination from row to row: c' and d' of the row before and the
// off-diagonal below the next (the one above the row before).
struct elimination_chain {
    double c;
    double d;
    double below;
    void row(double diag, double above, double mu) {
        const double den = diag - below * c;
        c = above / den;
        d = (mu - below * d) / den;
        below = above;
    }
};

// Rows [from, to) with 1 <= from <= to <= m - 1 (rows between the first and
// the last), from the state of row from - 1 in `row`, which is left as the
// state of row to - 1; store(i, c, d) receives each row's c' and d'.
//
// Each off-diagonal element serves two rows (P is symmetric): it is computed
// once and carried, which spares a division per row. The chain from row to
// row is a multiplication, a subtraction and a division; the bands and mu,
// which depend on the spacings and weights alone, are formed for two rows at
// once, off the chain.
template <class Abscissae, class Weights, class Store>
void eliminate_rows(Abscissae xs, Weights& ws, int from, int to, eliminated& row,
                    Store store) {
    if (from >= to) return;
    elimination_chain chain{row.c, row.d, (xs[from + 1] - xs[from]) / 3.0};
    int i = from;
    for (; i + 1 < to; i += 2) {
        ws.prepare(i);
        const two_rows bands = bands_of_two_rows(xs, ws, i);
        chain.row(bands.diag[0], bands.above[0], bands.mu[0]);
        store(i, chain.c, chain.d);
        chain.row(bands.diag[1], bands.above[1], bands.mu[1]);
        store(i + 1, chain.c, chain.d);
    }
    if (i < to) {
        ws.prepare(i);
        const double h_k = xs[i + 1] - xs[i];
        const double h_next = xs[i + 2] - xs[i + 1];
        chain.row((h_next + h_k) * 2.0 / 3.0, h_next / 3.0,
                  (ws[i] * h_k + 2.0 * (ws[i + 1] * h_next)) / 3.0);
        store(i, chain.c, chain.d);
    }
    row = eliminated{chain.c, chain.d};
}

// gamma[m - 1] from the state of row m - 2, for m >= 2.
template <class Abscissae, class Weights>
double last_row(Abscissae xs, Weights ws, int n, eliminated row) {
    const int last = n - 3;
    const double h_k = xs[last + 1] - xs[last];
    const double h_next = xs[last + 2] - xs[last + 1];
    const double mu =
        (beta_of(ws, n, last, h_k) + 2.0 * beta_of(ws, n, last + 1, h_next)) / 3.0;
    const double below = h_k / 3.0;
    return (mu - below * row.d) / ((h_next + h_k) * 2.0 / 3.0 - below * row.c);
}

} // namespace kestovane

#endif
