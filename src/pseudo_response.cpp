// Pseudo-response of a natural cubic spline fit.
//
// With the observations sorted by abscissa, h the spacings, W the diagonal
// matrix of the sorted weights, Q (n x m) the second-difference matrix and P
// (m x m, m = n - 2) the symmetric tridiagonal coupling matrix of the natural
// cubic spline, the sorted result is f = W^-1 (Q P^-1 mu + g).
//
// P and Q are banded, so neither is stored: every band entry is recomputed
// from the spacings where it is used, by the same formula and in the same
// operation order as the dense construction, and the dense product Q gamma is
// reduced to its three band terms plus the only effect the zero entries can
// have (0 * gamma[l] is NaN where gamma[l] is not finite). Memory and time are
// linear in n apart from the sort.
//
// The computation reads the observations through views in sorted order.
// Input that is already sorted, or strictly decreasing, is read where it
// lies; anything else is sorted first (ordering.h).
#include "kestovane.h"
#include "interrupts.h"
#include "ordering.h"
#include "working_memory.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

template <class T>
std::unique_ptr<T[]> uninitialised_array(int n) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
}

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
// The weights in sorted order, gathered through the order into `ws` as the
// forward sweep comes to them: the gather's cache misses then overlap the
// sweep's chain of dependent operations instead of adding to it.
constexpr int prefetch_distance = 32;
class gathered_weights {
public:
    gathered_weights(double* ws, const double* w, const int* order, int n)
        : ws_(ws), w_(w), order_(order), n_(n) {}
    double operator[](int k) const { return ws_[k]; }
    void prepare(int k) {
        const int end = k + 4 < n_ ? k + 4 : n_;
        for (; filled_ < end; ++filled_) {
            if (filled_ + prefetch_distance < n_) {
                kestovane::prefetch(w_ + order_[filled_ + prefetch_distance]);
            }
            ws_[filled_] = w_[order_[filled_]];
        }
    }

private:
    double* ws_;
    const double* w_;
    const int* order_;
    int n_;
    int filled_ = 0;
};

struct same_places {
    int operator[](int k) const { return k; }
    void prefetch(const double*, int) const {}
};
struct reversed_places {
    int last;
    int operator[](int k) const { return last - k; }
    void prefetch(const double*, int) const {}
};
// Writes through the order fall anywhere in memory; announcing them some
// rows ahead keeps several cache misses in flight.
struct ordered_places {
    const int* order;
    int operator[](int k) const { return order[k]; }
    void prefetch(const double* result, int k) const {
        kestovane::prefetch(result + order[k]);
    }
};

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

// Row 0, for m >= 2.
template <class Abscissae, class Weights>
eliminated first_row(Abscissae xs, Weights ws, int n) {
    const double h_k = xs[1] - xs[0];
    const double h_next = xs[2] - xs[1];
    const double mu = (beta_of(ws, n, 0, h_k) + 2.0 * beta_of(ws, n, 1, h_next)) / 3.0;
    const double diag = (h_next + h_k) * 2.0 / 3.0;
    return eliminated{(h_next / 3.0) / diag, mu / diag};
}

// The whole solution for m == 1 (n == 3).
template <class Abscissae, class Weights>
double only_row(Abscissae xs, Weights ws, int n) {
    const double h_k = xs[1] - xs[0];
    const double h_next = xs[2] - xs[1];
    const double mu = (beta_of(ws, n, 0, h_k) + 2.0 * beta_of(ws, n, 1, h_next)) / 3.0;
    return mu / ((h_next + h_k) * 2.0 / 3.0);
}

// Rows [from, to) with 1 <= from <= to <= m - 1 (rows between the first and
// the last), from the state of row from - 1 in `row`, which is left as the
// state of row to - 1; store(i, c, d) receives each row's c' and d'.
//
// Each off-diagonal element serves two rows (P is symmetric): it is computed
// once and carried, which spares a division per row. The chain from row to
// row is a multiplication, a subtraction and a division; the bands and mu,
// which depend on the spacings and weights alone, are formed for two rows at
// once, off the chain. No row here needs beta's last form.
template <class Abscissae, class Weights, class Store>
void eliminate_rows(Abscissae xs, Weights& ws, int from, int to, eliminated& row,
                    Store store) {
    if (from >= to) return;
    double below = (xs[from + 1] - xs[from]) / 3.0;
    double c_prev = row.c;
    double d_prev = row.d;
    auto eliminate = [&](int i, double diag, double above, double mu) {
        const double den = diag - below * c_prev;
        c_prev = above / den;
        d_prev = (mu - below * d_prev) / den;
        store(i, c_prev, d_prev);
        below = above;
    };
    int i = from;
    for (; i + 1 < to; i += 2) {
        ws.prepare(i);
        const pair x_k{xs[i], xs[i + 1]};
        const pair x_next{xs[i + 1], xs[i + 2]};
        const pair x_after{xs[i + 2], xs[i + 3]};
        const pair h_pair = x_next - x_k;
        const pair h_next_pair = x_after - x_next;
        const pair beta_pair = pair{ws[i], ws[i + 1]} * h_pair;
        const pair beta_next_pair = pair{ws[i + 1], ws[i + 2]} * h_next_pair;
        const pair above = h_next_pair / 3.0;
        const pair diag = (h_next_pair + h_pair) * 2.0 / 3.0;
        const pair mu = (beta_pair + 2.0 * beta_next_pair) / 3.0;
        eliminate(i, diag[0], above[0], mu[0]);
        eliminate(i + 1, diag[1], above[1], mu[1]);
    }
    if (i < to) {
        ws.prepare(i);
        const double h_k = xs[i + 1] - xs[i];
        const double h_next = xs[i + 2] - xs[i + 1];
        eliminate(i, (h_next + h_k) * 2.0 / 3.0, h_next / 3.0,
                  (ws[i] * h_k + 2.0 * (ws[i + 1] * h_next)) / 3.0);
    }
    row = eliminated{c_prev, d_prev};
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

// The whole system into gamma (m elements), with c' (m - 1) in `c_prime`.
// Returns the index of the first non-finite element of gamma, or m. Each
// piece of work starts from the c' and d' stored by the last, so that no
// carried value is live across the chance to interrupt.
template <class Abscissae, class Weights>
int solve_band_system(Abscissae xs, Weights ws, int n, double* c_prime,
                      double* gamma) {
    const int m = n - 2;
    if (m == 1) {
        gamma[0] = only_row(xs, ws, n);
        return std::isfinite(gamma[0]) ? m : 0;
    }
    const eliminated first = first_row(xs, ws, n);
    c_prime[0] = first.c;
    gamma[0] = first.d;
    auto store = [c_prime, gamma](int i, double c, double d) {
        c_prime[i] = c;
        gamma[i] = d;
    };
    for (kestovane::pieces piece(m - 2); piece.next();) { // rows begin + 1 .. end
        eliminated row{c_prime[piece.begin], gamma[piece.begin]};
        eliminate_rows(xs, ws, piece.begin + 1, piece.end + 1, row, store);
    }
    const int last = m - 1;
    gamma[last] = last_row(xs, ws, n, eliminated{c_prime[last - 1], gamma[last - 1]});
    int first_non_finite = std::isfinite(gamma[last]) ? m : last;
    for (kestovane::pieces_downward piece(m - 1); piece.next();) {
        const int low = piece.begin;
        const int high = piece.end;
        double gamma_next = gamma[high];
        for (int j = high - 1; j >= low; --j) {
            gamma_next = gamma[j] - c_prime[j] * gamma_next;
            gamma[j] = gamma_next;
            if (!std::isfinite(gamma_next)) first_non_finite = j;
        }
    }
    return first_non_finite;
}

// ---- The product: f = W^-1 (Q gamma + g) --------------------------------------
//
// f[k] = (sum_l Q(k, l) gamma[l] + g[k]) / ws[k]. Row k of Q holds r[k-1],
// -(r[k-1] + r[k]) and r[k] in columns k-2, k-1 and k (where those exist),
// with r = 1 / h. The dense sum starts at +0 and adds the columns in
// ascending order; it never becomes -0, so the zero entries change it only
// through 0 * gamma[l] = NaN for a non-finite gamma[l]. The first such column
// before the band and the first after it are added as the dense sum adds
// them. g[k] = alpha[k] + (0 - alpha[k-1]) with alpha[j] = ws[j] / h[j], and
// the last alpha[n-2] = (ws[n-2] + ws[n-1]) / h[n-2].

template <class Abscissae, class Weights, class Places>
void scatter_pseudo_response(Abscissae xs, Weights ws, Places place, int n,
                             const double* gamma, int first_non_finite,
                             double* result) {
    const int m = n - 2;
    int next_non_finite = first_non_finite; // first non-finite column after k
    double r_prev = 0.0;     // r[k-1]
    double alpha_prev = 0.0; // alpha[k-1]
    // (k + prefetch_distance could overflow for n near 2^31)
    const int announced_end = n - prefetch_distance;
    // Rows [from, to), any of them, as the dense product forms them; the
    // carried values are kept in locals for the loop.
    auto any_rows = [&](int from, int to) {
        int next_non_finite_k = next_non_finite;
        double r_before = r_prev;
        double alpha_before = alpha_prev;
        for (int k = from; k < to; ++k) {
            if (k < announced_end) place.prefetch(result, k + prefetch_distance);
            const double ws_k = ws[k];
            double h_k = 0.0;
            double r_k = 0.0;
            if (k <= n - 2) {
                h_k = xs[k + 1] - xs[k];
                r_k = 1.0 / h_k;
            }
            double s = 0.0;
            if (first_non_finite <= k - 3) {
                s = s + 0.0 * gamma[first_non_finite];
            }
            if (k >= 2) {
                s = s + r_before * gamma[k - 2];
            }
            if (k >= 1 && k <= m) {
                s = s + -(r_before + r_k) * gamma[k - 1];
            }
            if (k <= m - 1) {
                s = s + r_k * gamma[k];
            }
            while (next_non_finite_k < m &&
                   (next_non_finite_k <= k || std::isfinite(gamma[next_non_finite_k]))) {
                ++next_non_finite_k;
            }
            if (next_non_finite_k < m) {
                s = s + 0.0 * gamma[next_non_finite_k];
            }

            double g_k;
            double alpha_k = 0.0;
            if (k == 0) {
                alpha_k = ws_k / h_k;
                g_k = alpha_k + 0.0;
            } else if (k < n - 2) {
                alpha_k = ws_k / h_k;
                g_k = alpha_k + (0.0 - alpha_before);
            } else if (k == n - 2) {
                alpha_k = (ws_k + ws[n - 1]) / h_k;
                g_k = alpha_k + (0.0 - alpha_before);
            } else {
                g_k = 0.0 - alpha_before;
            }
            result[place[k]] = (s + g_k) / ws_k;
            r_before = r_k;
            alpha_before = alpha_k;
        }
        next_non_finite = next_non_finite_k;
        r_prev = r_before;
        alpha_prev = alpha_before;
    };
    // Rows from 2 on, two at a time while k + 1 < to <= n - 2, where every
    // gamma is finite: all three band terms, no zero entry that counts, and
    // alpha's plain form; the same operations as any_rows, lane by lane.
    // Returns the first row not done.
    auto inner_row_pairs = [&](int from, int to) {
        double r_before = r_prev;
        double alpha_before = alpha_prev;
        int k = from;
        for (; k + 1 < to; k += 2) {
            if (k + 1 < announced_end) {
                place.prefetch(result, k + prefetch_distance);
                place.prefetch(result, k + 1 + prefetch_distance);
            }
            const pair x_k{xs[k], xs[k + 1]};
            const pair x_next{xs[k + 1], xs[k + 2]};
            const pair h = x_next - x_k;
            const pair r = 1.0 / h;
            const pair w{ws[k], ws[k + 1]};
            const pair alpha = w / h;
            const pair r_pair_before{r_before, r[0]};
            const pair alpha_pair_before{alpha_before, alpha[0]};
            pair s = 0.0 + r_pair_before * pair{gamma[k - 2], gamma[k - 1]};
            s = s + -(r_pair_before + r) * pair{gamma[k - 1], gamma[k]};
            s = s + r * pair{gamma[k], gamma[k + 1]};
            const pair g = alpha + (0.0 - alpha_pair_before);
            const pair f = (s + g) / w;
            result[place[k]] = f[0];
            result[place[k + 1]] = f[1];
            r_before = r[1];
            alpha_before = alpha[1];
        }
        r_prev = r_before;
        alpha_prev = alpha_before;
        return k;
    };
    // rows that pairs may cover: [2, n - 2) where every gamma is finite
    const int inner_end = first_non_finite == m ? n - 2 : 0;
    for (kestovane::pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        const int pairs_begin = begin > 2 ? begin : 2;
        const int pairs_end = end < inner_end ? end : inner_end;
        const bool any_pairs = pairs_begin + 1 < pairs_end;
        // (one call of each loop, so that both are inlined and the carried
        // values stay in registers)
        for (int k = begin; k < end;) {
            if (any_pairs && k == pairs_begin) {
                k = inner_row_pairs(k, pairs_end);
            } else {
                const int to = any_pairs && k < pairs_begin ? pairs_begin : end;
                any_rows(k, to);
                k = to;
            }
        }
    }
}

// c' borrows the result's storage: it is dead before the last pass writes
// the result.
template <class Abscissae, class Weights, class Places>
void pseudo_response(Abscissae xs, Weights ws, Places place, int n, double* gamma,
                     double* result) {
    const int first_non_finite = solve_band_system(xs, ws, n, result, gamma);
    scatter_pseudo_response(xs, ws, place, n, gamma, first_non_finite, result);
}

// ---- Sorted copies: the same values with neither c' nor gamma stored ----------
//
// Where the observations had to be sorted, the sorted abscissae and weights
// are working memory already, and the solve's c' and d' would be two more
// vectors of n. Instead the forward sweep keeps only the c' and d' of the
// last row of each block of block_rows rows (the state elimination carries
// into the next block), and back substitution goes down block by block: each
// block's c' and d' are formed again from the state before it, in the same
// operations (so to the same bits), its gamma follows within the block, and
// the rows of the product whose band columns are then known are formed,
// from the top down, into the storage of the sorted abscissae, which those
// rows no longer need. A last pass puts the values back in input order.
constexpr int block_rows = 1024;

// Where the forward sweep leaves each block.
class block_states {
public:
    explicit block_states(int m)
        : blocks_((m + block_rows - 1) / block_rows), states_(new eliminated[blocks_]) {}
    int blocks() const { return blocks_; }
    // the state of row t * block_rows - 1, for t >= 1
    eliminated& before(int t) { return states_[t]; }

private:
    int blocks_;
    std::unique_ptr<eliminated[]> states_;
};

// The forward sweep, keeping the state before each block. A NaN in c' or d'
// makes every later c' and d' NaN (NaN enters every operation after it, and
// 0 * NaN is NaN), then every gamma in back substitution; the sweep stops at
// the end of the block where it finds one, and returns it (else 0).
template <class Abscissae, class Weights>
double sweep_forward(Abscissae xs, Weights& ws, int n, block_states& states) {
    const int m = n - 2;
    if (m == 1) return 0.0;
    auto discard = [](int, double, double) {};
    ws.prepare(0);
    eliminated row = first_row(xs, ws, n);
    for (int t = 0; t + 1 < states.blocks(); ++t) {
        if (t > 0 && t % (kestovane::interrupt_interval / block_rows) == 0) {
            kestovane::check_interrupt();
        }
        const int from = t == 0 ? 1 : t * block_rows;
        eliminate_rows(xs, ws, from, (t + 1) * block_rows, row, discard);
        if (std::isnan(row.c)) return row.c;
        if (std::isnan(row.d)) return row.d;
        states.before(t + 1) = row;
    }
    return 0.0;
}

// c' and d' of rows [begin, end) of the system into c_prime and d (from
// index 0), from the state of row begin - 1; the last row of the system
// (end == m) gives its gamma at once, and m == 1 the whole solution.
template <class Abscissae, class Weights>
void eliminate_block(Abscissae xs, Weights ws, int n, int begin, int end,
                     eliminated before, double* c_prime, double* d) {
    const int m = n - 2;
    if (m == 1) {
        d[0] = only_row(xs, ws, n);
        return;
    }
    auto store = [c_prime, d, begin](int i, double c, double d_i) {
        c_prime[i - begin] = c;
        d[i - begin] = d_i;
    };
    eliminated row = before;
    int from = begin;
    if (begin == 0) {
        row = first_row(xs, ws, n);
        store(0, row.c, row.d);
        from = 1;
    }
    eliminate_rows(xs, ws, from, end < m - 1 ? end : m - 1, row, store);
    if (end == m) d[m - 1 - begin] = last_row(xs, ws, n, row);
}

// Back substitution within a block of `rows` rows: d into gamma in place,
// from gamma_above = gamma[end] or, in the last block, from its last row.
inline void substitute_block(int rows, bool last_block, double gamma_above,
                             const double* c_prime, double* d) {
    int j = rows - 1;
    double gamma_next = gamma_above;
    if (last_block) gamma_next = d[j--];
    for (; j >= 0; --j) {
        gamma_next = d[j] - c_prime[j] * gamma_next;
        d[j] = gamma_next;
    }
}

// The product from the top down: the same operations as
// scatter_pseudo_response but for the zero column before the band (the
// lowest non-finite gamma is known only at the end; the rows from three above
// it are set to NaN then). Row k reads xs[k - 1] and xs[k] and takes h[k],
// r[k] and alpha[k] from row k + 1, so f[k] may replace xs[k] at once.
struct product_state {
    explicit product_state(int n) : next_non_finite(n - 2) {}
    // the lowest non-finite gamma above the rows done (m if none)
    int next_non_finite;
    double next_non_finite_value = 0.0;
    // r and alpha of the lowest row done (none yet: row n - 1 has neither)
    double r_k = 0.0;
    double alpha_k = 0.0;
};

// Rows k - 1 and k as lanes, where both have every band term and alpha's
// plain form (3 <= k <= n - 3) and no zero column counts; gamma_low holds
// gamma[k - 3], gamma[k - 2] and gamma_high gamma[k - 1], gamma[k]. Takes
// r[k], alpha[k] from `state` and leaves r[k - 2], alpha[k - 2] there.
template <class Weights>
inline pair product_pair(const double* xs, Weights ws, int k, pair gamma_low,
                         pair gamma_high, product_state& state) {
    const pair h = pair{xs[k - 1], xs[k]} - pair{xs[k - 2], xs[k - 1]}; // h[k-2], h[k-1]
    const pair r_before = 1.0 / h;
    const pair alpha_before = pair{ws[k - 2], ws[k - 1]} / h;
    const pair r_self{r_before[1], state.r_k};
    const pair alpha_self{alpha_before[1], state.alpha_k};
    const pair gamma_middle{gamma_low[1], gamma_high[0]};
    pair s = 0.0 + r_before * gamma_low;
    s = s + -(r_before + r_self) * gamma_middle;
    s = s + r_self * gamma_high;
    const pair g = alpha_self + (0.0 - alpha_before);
    state.r_k = r_before[0];
    state.alpha_k = alpha_before[0];
    return (s + g) / pair{ws[k - 1], ws[k]};
}

// Where the values go: into the sorted abscissae's storage, row k's once
// the row is done with it (and back to input order at the end), or where
// they belong at once, where nothing the rows below still read is there.
// (fill gives every row of [begin, end) the same value, in whichever order.)
struct into_sorted_storage {
    static constexpr bool overwrites_abscissae = true;
    double* xs;
    void put(int k, double value) const { xs[k] = value; }
    void announce(int) const {}
    void fill(int begin, int end, double value) const { std::fill(xs + begin, xs + end, value); }
};
struct into_input_order {
    static constexpr bool overwrites_abscissae = false;
    double* result;
    const int* order;
    void put(int k, double value) const { result[order[k]] = value; }
    // writes through the order fall anywhere in memory
    void announce(int k) const { kestovane::prefetch(result + order[k]); }
    void fill(int begin, int end, double value) const {
        std::fill(result + begin, result + end, value);
    }
};

// Rows [low, high) into `out`, from the top down; gamma[k - 2 .. k] are
// gamma_of(k - 2) .. gamma_of(k). With `finite_above`, every gamma from
// low - 1 up that the rows have not yet seen is finite, and rows go in pairs.
template <class Weights, class Gamma, class Sink>
void product_rows(const double* xs, Weights ws, int n, int low, int high, Gamma gamma_of,
                  bool finite_above, product_state& state, Sink out) {
    const int m = n - 2;
    auto one_row = [&](int k) {
        const double ws_k = ws[k];
        double r_before = 0.0;
        double alpha_before = 0.0;
        if (k >= 1) {
            const double h_before = xs[k] - xs[k - 1];
            r_before = 1.0 / h_before;
            alpha_before = k - 1 == n - 2 ? (ws[n - 2] + ws[n - 1]) / h_before
                                          : ws[k - 1] / h_before;
        }
        double s = 0.0;
        if (k >= 2) {
            s = s + r_before * gamma_of(k - 2);
        }
        if (k >= 1 && k <= m) {
            s = s + -(r_before + state.r_k) * gamma_of(k - 1);
        }
        if (k <= m - 1) {
            s = s + state.r_k * gamma_of(k);
        }
        if (state.next_non_finite < m) {
            s = s + 0.0 * state.next_non_finite_value;
        }
        double g_k;
        if (k == 0) {
            g_k = state.alpha_k + 0.0;
        } else if (k < n - 1) {
            g_k = state.alpha_k + (0.0 - alpha_before);
        } else {
            g_k = 0.0 - alpha_before;
        }
        if (k >= prefetch_distance) out.announce(k - prefetch_distance);
        out.put(k, (s + g_k) / ws_k);
        state.r_k = r_before;
        state.alpha_k = alpha_before;
        // gamma[k] is a column after the band of the rows below
        if (k < m && !std::isfinite(gamma_of(k))) {
            state.next_non_finite = k;
            state.next_non_finite_value = gamma_of(k);
        }
    };
    int k = high - 1;
    for (; k >= low && k > n - 3; --k) one_row(k);
    if (finite_above && state.next_non_finite == m) {
        const int pairs_low = low > 2 ? low : 2; // the lowest row k - 1 of a pair
        for (; k - 1 >= pairs_low; k -= 2) {
            const pair f = product_pair(xs, ws, k, pair{gamma_of(k - 3), gamma_of(k - 2)},
                                        pair{gamma_of(k - 1), gamma_of(k)}, state);
            if (k - 1 >= prefetch_distance) {
                out.announce(k - prefetch_distance);
                out.announce(k - 1 - prefetch_distance);
            }
            out.put(k - 1, f[0]);
            out.put(k, f[1]);
        }
    }
    for (; k >= low; --k) one_row(k);
}

// Block t's back substitution and its product rows [begin + 2, end + 2), and
// the elimination of block t - 1, in one loop: three chains of dependent
// operations (block t - 1's from row to row upwards, block t's back
// substitution and the product downwards) that the processor can run side by
// side, where one after another each would leave most of it idle. Both
// blocks are full, block t - 1 is not the first and end + 1 <= n - 3; the
// product goes in pairs as if every gamma were finite, to `out` or, where
// that would overwrite abscissae that the caller may need again, to
// f[k - begin - 2]. Returns whether they all are: if not, the caller forms
// the product again as it must be.
template <class Weights, class Sink>
bool fused_block(const double* xs, Weights ws, int begin, eliminated& below,
                 double* c_below, double* d_below, const double* c_prime, double* gamma,
                 const double* gamma_above, product_state& product, Sink out, double* f) {
    const int below_begin = begin - block_rows;
    const int end = begin + block_rows;
    double c_prev = below.c;
    double d_prev = below.d;
    double below_off = (xs[below_begin + 1] - xs[below_begin]) / 3.0;
    auto eliminate = [&](int j, double diag, double above, double mu) {
        const double den = diag - below_off * c_prev;
        c_prev = above / den;
        d_prev = (mu - below_off * d_prev) / den;
        c_below[j] = c_prev;
        d_below[j] = d_prev;
        below_off = above;
    };
    // gamma[k - 1] and gamma[k] of the product's next pair of rows
    double gamma_km1 = gamma_above[0];
    double gamma_k = gamma_above[1];
    double gamma_next = gamma_above[0];
    pair probe{0.0, 0.0};
    for (int j = 0; j < block_rows; j += 2) {
        // elimination, rows i and i + 1 of block t - 1
        const int i = below_begin + j;
        const pair x_k{xs[i], xs[i + 1]};
        const pair x_next{xs[i + 1], xs[i + 2]};
        const pair x_after{xs[i + 2], xs[i + 3]};
        const pair h_pair = x_next - x_k;
        const pair h_next_pair = x_after - x_next;
        const pair beta_pair = pair{ws[i], ws[i + 1]} * h_pair;
        const pair beta_next_pair = pair{ws[i + 1], ws[i + 2]} * h_next_pair;
        const pair above = h_next_pair / 3.0;
        const pair diag = (h_next_pair + h_pair) * 2.0 / 3.0;
        const pair mu = (beta_pair + 2.0 * beta_next_pair) / 3.0;
        eliminate(j, diag[0], above[0], mu[0]);
        eliminate(j + 1, diag[1], above[1], mu[1]);
        // back substitution, rows end - 1 - j and end - 2 - j of block t
        const int top = block_rows - 1 - j;
        const double gamma_top = gamma[top] - c_prime[top] * gamma_next;
        gamma[top] = gamma_top;
        gamma_next = gamma[top - 1] - c_prime[top - 1] * gamma_top;
        gamma[top - 1] = gamma_next;
        const pair fresh{gamma_next, gamma_top}; // gamma[k - 3], gamma[k - 2]
        probe = probe + (fresh - fresh);
        // the product, rows k - 1 and k
        const int k = end + 1 - j;
        const pair f_pair = product_pair(xs, ws, k, fresh, pair{gamma_km1, gamma_k}, product);
        if (Sink::overwrites_abscissae) {
            f[top - 1] = f_pair[0];
            f[top] = f_pair[1];
        } else {
            out.announce(k - prefetch_distance);
            out.announce(k - 1 - prefetch_distance);
            out.put(k - 1, f_pair[0]);
            out.put(k, f_pair[1]);
        }
        gamma_km1 = gamma_next;
        gamma_k = gamma_top;
    }
    below = eliminated{c_prev, d_prev};
    return probe[0] == 0.0 && probe[1] == 0.0;
}

// The values, block by block from the top, to `out`; the rows from three
// above the lowest non-finite gamma on are NaN. The forward sweep reads the
// weights through `sweep_weights`, which leaves them all in ws. Where two
// non-finite gammas lie more than two apart, every row has one of them
// outside its band (after it, or three or more before it) and every value is
// NaN: the rest is not formed, and the function returns true, each value
// given to `out` being that NaN.
template <class Weights, class Sink, class SweepWeights>
bool product_from_the_top(double* xs, Weights ws, int n, Sink out,
                          SweepWeights& sweep_weights) {
    const int m = n - 2;
    const as_stored abscissae{xs};
    block_states states(m);
    const double nan_ahead = sweep_forward(abscissae, sweep_weights, n, states);
    sweep_weights.prepare(n);
    auto all_nan = [&out, n](double nan) {
        for (kestovane::pieces piece(n); piece.next();) out.fill(piece.begin, piece.end, nan);
        return true;
    };
    // (every gamma NaN: for m >= 4 every row has one outside its band)
    if (std::isnan(nan_ahead) && m >= 4) return all_nan(0.0 + 0.0 * nan_ahead);

    std::unique_ptr<double[]> buffers(new double[5 * block_rows]);
    double* c_prime[2] = {buffers.get(), buffers.get() + block_rows};
    double* gamma[2] = {buffers.get() + 2 * block_rows, buffers.get() + 3 * block_rows};
    double* fused_product = buffers.get() + 4 * block_rows;
    product_state product(n);
    double gamma_above[2] = {0.0, 0.0}; // gamma[end], gamma[end + 1] of the block above
    int first_non_finite = m; // the lowest so far
    double first_non_finite_value = 0.0;
    int last_non_finite = -1; // the highest
    int current = 0;
    const int top = states.blocks() - 1;
    eliminate_block(abscissae, ws, n, top * block_rows, m, top > 0 ? states.before(top) : eliminated{},
                    c_prime[current], gamma[current]);
    for (int t = top; t >= 0; --t) {
        if (t < top && t % (kestovane::interrupt_interval / block_rows) == 0) {
            kestovane::check_interrupt();
        }
        const int begin = t * block_rows;
        const int end = begin + block_rows < m ? begin + block_rows : m;
        const int next = 1 - current;
        double* g = gamma[current];
        auto gamma_of = [g, begin, end, &gamma_above](int j) {
            return j < end ? g[j - begin] : gamma_above[j - end];
        };
        bool below_done = false;
        bool finite = false;
        if (t >= 2 && end - begin == block_rows && end + 1 <= n - 3) {
            eliminated below = states.before(t - 1);
            const product_state before = product;
            finite = fused_block(xs, ws, begin, below, c_prime[next], gamma[next], c_prime[current],
                                 g, gamma_above, product, out, fused_product) &&
                     std::isfinite(gamma_above[0]) && std::isfinite(gamma_above[1]) &&
                     product.next_non_finite == m;
            below_done = true;
            if (finite && Sink::overwrites_abscissae) {
                std::copy(fused_product, fused_product + block_rows, xs + begin + 2);
            } else if (!finite) {
                product = before;
            }
        } else {
            substitute_block(end - begin, end == m, gamma_above[0], c_prime[current], g);
        }
        if (!finite) {
            bool finite_above = std::isfinite(gamma_above[0]) && std::isfinite(gamma_above[1]);
            for (int j = end - 1; j >= begin; --j) {
                if (!std::isfinite(g[j - begin])) {
                    finite_above = false;
                    first_non_finite = j;
                    first_non_finite_value = g[j - begin];
                    if (last_non_finite < 0) last_non_finite = j;
                }
            }
            if (last_non_finite - first_non_finite > 2) {
                return all_nan(0.0 + 0.0 * first_non_finite_value);
            }
            // rows whose band columns k - 2 .. k lie in this block or the two above
            product_rows(xs, ws, n, t == 0 ? 0 : begin + 2, end + 2, gamma_of, finite_above,
                         product, out);
        }
        const double second = gamma_of(begin + 1);
        gamma_above[0] = g[0];
        gamma_above[1] = second;
        if (t > 0 && !below_done) {
            eliminate_block(abscissae, ws, n, begin - block_rows, begin,
                            t > 1 ? states.before(t - 1) : eliminated{}, c_prime[next], gamma[next]);
        }
        current = next;
    }
    // The zero column before the band: NaN in every row from three above the
    // lowest non-finite gamma on, as 0 * gamma there makes the dense sum.
    if (first_non_finite < m) {
        const double nan = 0.0 + 0.0 * first_non_finite_value;
        const int from = first_non_finite + 3;
        for (kestovane::pieces piece(n - from); piece.next();) {
            for (int k = from + piece.begin; k < from + piece.end; ++k) out.put(k, nan);
        }
    }
    return false;
}

// The pseudo-response of sorted copies of the observations: xs the sorted
// abscissae (overwritten), order[k] the input index of place k, and the
// weights w (none for all ones), in sorted order in the result already where
// weights_sorted, else gathered there. The values then wait in xs's storage
// until they go back to input order at the end.
void pseudo_response_of_sorted_copies(double* xs, const double* w, const int* order, int n,
                                      double* result, bool weights_sorted) {
    if (!w) {
        unit_weights ones;
        product_from_the_top(xs, ones, n, into_input_order{result, order}, ones);
        return;
    }
    bool all_nan;
    if (weights_sorted) {
        as_stored sorted{result};
        all_nan = product_from_the_top(xs, sorted, n, into_sorted_storage{xs}, sorted);
    } else {
        gathered_weights gathered(result, w, order, n);
        all_nan = product_from_the_top(xs, as_stored{result}, n, into_sorted_storage{xs}, gathered);
    }
    const int announced_end = n - prefetch_distance;
    for (kestovane::pieces piece(n); piece.next();) {
        for (int k = piece.begin; k < piece.end; ++k) {
            if (all_nan) {
                result[k] = xs[k];
                continue;
            }
            if (k < announced_end) kestovane::prefetch(result + order[k + prefetch_distance]);
            result[order[k]] = xs[k];
        }
    }
}

// Whether the order mostly steps from an observation to one close to it in
// the input, or close to one of the few before it: the order of input almost
// in order, or made of long sorted runs, one after another or interleaved.
// Reading the observations through such an order costs little more than
// reading them where they lie. Sampled: 4096 places in every 65536.
bool order_reads_close(const int* order, int n) {
    constexpr int window = 4096;
    constexpr int streams = 4;
    constexpr int close = 16;
    int near = 0;
    int looked = 0;
    for (int begin = 0; begin + window <= n || (begin == 0 && n > streams); begin += 1 << 16) {
        const int end = begin + window < n ? begin + window : n;
        for (int k = begin + streams; k < end; ++k) {
            bool found = false;
            for (int j = 1; j <= streams; ++j) {
                const int step = order[k] - order[k - j];
                found = found || (step <= close && step >= -close);
            }
            near += found;
            ++looked;
        }
        if (end == n) break;
    }
    return looked > 0 && near >= looked - looked / 8;
}

// A non-empty w shorter than x has no weight for the observations at or past
// its end: one warning for each, in sorted order, as a checked read of
// w[place[k]] gives it.
template <class Places>
void warn_missing_weights(Places place, int n, R_xlen_t w_length) {
    if (w_length == 0 || w_length >= n) return;
    for (kestovane::pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int k = begin; k < end; ++k) {
            if (place[k] >= w_length) kestovane::warn_out_of_bounds(place[k], w_length);
        }
    }
}

// The pseudo-response of the n observations x with weights w (empty for all
// ones) into `result`. working_bytes tallies the working memory asked for,
// for the error that says so when it cannot be had (the sort's scratch,
// usually small, comes on top).
void pseudo_response_into(const double* x, int n, const Rcpp::NumericVector& w,
                          double* result, std::size_t& working_bytes) {
    const std::size_t count = static_cast<std::size_t>(n);
    const R_xlen_t w_length = w.size();
    // (before the first write to the result, which may fall anywhere in it)
    kestovane::fault_in_pages(result, count * sizeof(double));
    // A short w is padded with NA, the value a missing weight reads as.
    std::unique_ptr<double[]> padded_w;
    const double* w_data = nullptr;
    if (w_length >= n) {
        w_data = w.begin();
    } else if (w_length > 0) {
        working_bytes += count * sizeof(double);
        padded_w = uninitialised_array<double>(n);
        std::copy(w.begin(), w.end(), padded_w.get());
        std::fill(padded_w.get() + w_length, padded_w.get() + n, NA_REAL);
        w_data = padded_w.get();
    }

    // Sorted input, either way round, is read through views where it lies:
    // gamma is the only working vector beside the result.
    auto in_place = [&](auto abscissae, auto weights, auto places) {
        warn_missing_weights(places, n, w_length);
        working_bytes += count * sizeof(double);
        const kestovane::working_block gamma(count * sizeof(double));
        if (w_data) {
            pseudo_response(abscissae, weights, places, n, gamma.doubles(), result);
        } else {
            pseudo_response(abscissae, unit_weights{}, places, n, gamma.doubles(), result);
        }
    };
    const int last = n - 1;
    switch (kestovane::find_presorted(x, n)) {
    case kestovane::presorted::ascending:
        in_place(as_stored{x}, as_stored{w_data}, same_places{});
        break;
    case kestovane::presorted::descending:
        in_place(reversed{x, last}, reversed{w_data, last}, reversed_places{last});
        break;
    case kestovane::presorted::neither: {
        // The sorted abscissae and the order in one block; the sorted
        // weights in the result, until the last pass replaces them (the
        // sort's scratch meanwhile).
        const std::size_t block_bytes = count * (sizeof(double) + sizeof(int));
        working_bytes += block_bytes;
        const kestovane::working_block block(block_bytes);
        double* xs = block.doubles();
        int* order = block.ints(count * sizeof(double));
        const bool weights_sorted =
            kestovane::sort_observations(x, w_data, n, order, xs, result, result);
        const ordered_places places{order};
        warn_missing_weights(places, n, w_length);
        if (order_reads_close(order, n)) {
            // As sorted input is read where it lies: the band system from the
            // sorted abscissae, d' and then gamma taking their place (row i
            // is done with xs[i] before d'[i] is written), c' in the result;
            // the abscissae and weights read through the order.
            const through_order abscissae{x, order};
            auto solve = [&](auto weights) {
                const int first_non_finite = solve_band_system(as_stored{xs}, weights, n, result, xs);
                scatter_pseudo_response(abscissae, weights, places, n, xs, first_non_finite, result);
            };
            if (w_data) {
                solve(through_order{w_data, order});
            } else {
                solve(unit_weights{});
            }
        } else {
            pseudo_response_of_sorted_copies(xs, w_data, order, n, result, weights_sorted);
        }
        break;
    }
    }
}

} // namespace

Rcpp::NumericVector ng_pseudo_response_rcpp(Rcpp::NumericVector x,
                                            Rcpp::NumericVector w) {
    const int n = kestovane::length_as_int(x.size(), "x");
    if (n == 0) {
        throw std::range_error("upper value must be greater than lower value");
    }
    if (n < 3) {
        throw std::invalid_argument("at least 3 observations are needed");
    }
    Rcpp::NumericVector result = kestovane::uninitialised_numeric(n);
    std::size_t working_bytes = 0;
    try {
        pseudo_response_into(x.begin(), n, w, result.begin(), working_bytes);
    } catch (const std::bad_alloc&) {
        throw kestovane::allocation_failure("ng_pseudo_response_rcpp",
                                            std::to_string(n) + " observations",
                                            static_cast<double>(working_bytes));
    }
    return result;
}
