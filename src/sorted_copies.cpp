// The pseudo-response of sorted copies of the observations, solved by
// blocks, with neither c' nor gamma stored.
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
// rows no longer need, or straight to their place in the result. The product
// is the one of pseudo_response.cpp: f = W^-1 (Q gamma + g), each row as the
// dense product forms it.
#include "sorted_copies.h"
#include "band_elimination.h"
#include "interrupts.h"
#include "working_memory.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace kestovane {

namespace {

// The weights in sorted order, gathered through the order into `ws` as the
// forward sweep comes to them: the gather's cache misses then overlap the
// sweep's chain of dependent operations instead of adding to it.
class gathered_weights {
public:
    gathered_weights(double* ws, const double* w, const int* order, int n)
        : ws_(ws), w_(w), order_(order), n_(n) {}
    double operator[](int k) const { return ws_[k]; }
    void prepare(int k) {
        const int end = k < n_ - 4 ? k + 4 : n_;
        for (; filled_ < end; ++filled_) {
            if (filled_ < n_ - prefetch_distance) {
                prefetch(w_ + order_[filled_ + prefetch_distance]);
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

constexpr int block_rows = 1024;

// Where the forward sweep leaves each block.
class block_states {
public:
    explicit block_states(int m)
        : blocks_((m - 1) / block_rows + 1), states_(new eliminated[blocks_]) {}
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
        if (t > 0 && t % (interrupt_interval / block_rows) == 0) {
            check_interrupt();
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
    void announce(int k) const { prefetch(result + order[k]); }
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
    elimination_chain chain{below.c, below.d, (xs[below_begin + 1] - xs[below_begin]) / 3.0};
    const as_stored abscissae{xs};
    // gamma[k - 1] and gamma[k] of the product's next pair of rows
    double gamma_km1 = gamma_above[0];
    double gamma_k = gamma_above[1];
    double gamma_next = gamma_above[0];
    pair probe{0.0, 0.0};
    for (int j = 0; j < block_rows; j += 2) {
        // elimination, rows i and i + 1 of block t - 1
        const two_rows bands = bands_of_two_rows(abscissae, ws, below_begin + j);
        chain.row(bands.diag[0], bands.above[0], bands.mu[0]);
        c_below[j] = chain.c;
        d_below[j] = chain.d;
        chain.row(bands.diag[1], bands.above[1], bands.mu[1]);
        c_below[j + 1] = chain.c;
        d_below[j + 1] = chain.d;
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
    below = eliminated{chain.c, chain.d};
    return probe[0] == 0.0 && probe[1] == 0.0;
}

// fused_block as a call of its own. The weighted solve, whose values wait
// in the sorted abscissae's storage, calls it so: measured side by side, the
// weighted call took 4 to 9 % less time at 3 * 10^5 to 10^6 observations
// than with the same loop inlined into its caller, where the unweighted one
// is as fast inlined. (Where the attribute is unknown, the compiler decides.)
#if defined(__GNUC__)
#define KESTOVANE_NOINLINE __attribute__((noinline))
#else
#define KESTOVANE_NOINLINE
#endif
template <class... Arguments>
KESTOVANE_NOINLINE bool fused_block_out_of_line(Arguments&&... arguments) {
    return fused_block(std::forward<Arguments>(arguments)...);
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
    auto all_nan = [&out, n](double nan) {
        for (pieces piece(n); piece.next();) out.fill(piece.begin, piece.end, nan);
        return true;
    };
    // (every gamma NaN: for m >= 4 every row has one outside its band)
    if (std::isnan(nan_ahead) && m >= 4) return all_nan(0.0 + 0.0 * nan_ahead);
    // the weights of the last block, which the sweep did not reach
    sweep_weights.prepare(n);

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
        if (t < top && t % (interrupt_interval / block_rows) == 0) {
            check_interrupt();
        }
        const int begin = t * block_rows;
        const int end = m - begin > block_rows ? begin + block_rows : m;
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
            auto fuse = [](auto&&... arguments) {
                if constexpr (Sink::overwrites_abscissae) {
                    return fused_block_out_of_line(arguments...);
                } else {
                    return fused_block(arguments...);
                }
            };
            finite = fuse(xs, ws, begin, below, c_prime[next], gamma[next], c_prime[current], g,
                          gamma_above, product, out, fused_product) &&
                     std::isfinite(gamma_above[0]) && std::isfinite(gamma_above[1]) &&
                     product.next_non_finite == m;
            below_done = true;
            if (finite && Sink::overwrites_abscissae) {
                for (int j = 0; j < block_rows; ++j) out.put(begin + 2 + j, fused_product[j]);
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
        for (pieces piece(n - from); piece.next();) {
            for (int k = from + piece.begin; k < from + piece.end; ++k) out.put(k, nan);
        }
    }
    return false;
}

} // namespace

// The pseudo-response of sorted copies of the observations: xs the sorted
// abscissae (overwritten), order[k] the input index of place k, and the
// weights w (none for all ones), gathered into the result in sorted order.
// The values then wait in xs's storage until they go back to input order at
// the end.
void pseudo_response_of_sorted_copies(double* xs, const double* w, const int* order, int n,
                                      double* result) {
    if (!w) {
        unit_weights ones;
        product_from_the_top(xs, ones, n, into_input_order{result, order}, ones);
        return;
    }
    gathered_weights gathered(result, w, order, n);
    const bool all_nan =
        product_from_the_top(xs, as_stored{result}, n, into_sorted_storage{xs}, gathered);
    // (every value the same NaN: no order to put them in)
    const int announced_end = n - prefetch_distance;
    for (pieces piece(n); piece.next();) {
        if (all_nan) {
            std::copy(xs + piece.begin, xs + piece.end, result + piece.begin);
            continue;
        }
        for (int k = piece.begin; k < piece.end; ++k) {
            if (k < announced_end) prefetch(result + order[k + prefetch_distance]);
            result[order[k]] = xs[k];
        }
    }
}

} // namespace kestovane
