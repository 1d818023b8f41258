// The pseudo-response of sorted copies of the observations, solved by
// blocks of block_rows rows, with neither c' nor gamma stored.
//
// Where the observations had to be sorted, the sorted abscissae and weights
// are working memory already, and c' and d' would be two more vectors of n.
// Instead:
//   1. the forward sweep keeps only the c' and d' of the last row of each
//      block, the state elimination carries into the next;
//   2. back substitution goes down block by block from the top: each block's
//      c' and d' are formed again from the state before it, by the same
//      operations (so to the same bits), and its gamma follows within the
//      block;
//   3. the rows of the product whose band columns are then known are formed
//      from the top down (spline_rows.h), into the storage of the sorted
//      abscissae, which those rows no longer need, or straight to their place
//      in the result;
//   4. a non-finite gamma[l] makes NaN of the rows whose zero column it is:
//      the rows k < l as the product comes down to them, the rows k >= l + 3
//      at the end, when the lowest non-finite gamma is known.
// Where full blocks follow, the back substitution of one and its product
// run in one loop beside the elimination of the next half block of each of
// the two below it, those two as the lanes of one chain of pair operations:
// chains of dependent operations side by side (fused_block).
#include "spline_blocks.h"
#include "spline_rows.h"
#include "spline_views.h"
#include "interrupts.h"
#include "working_memory.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace kestovane {

namespace {

constexpr int block_rows = 1024;

// ---- 1. The forward sweep ---------------------------------------------------------

// Where the forward sweep leaves each block.
class block_states {
public:
    explicit block_states(int m)
        : blocks_((m - 1) / block_rows + 1), states_(new eliminated<double>[blocks_]) {}
    int blocks() const { return blocks_; }
    // the state of row t * block_rows - 1, for t >= 1
    eliminated<double>& before(int t) { return states_[t]; }

private:
    int blocks_;
    std::unique_ptr<eliminated<double>[]> states_;
};

// The weights as the sweep reads them, with a step of the sort's finishing
// before each pair of rows: the sort's loads, compares and stores issue
// while the rows' chain of dependent operations waits on its divisions.
template <class Weights>
struct stepping_the_sort {
    Weights& ws;
    sorting_in_order& sort;
    double operator[](int k) const { return ws[k]; }
    KESTOVANE_INLINE_STEP void prepare(int k) {
        sort.step();
        ws.prepare(k);
    }
};

// A NaN in c' makes every later c' and d' NaN, and one in d' every later
// d' (NaN enters every operation after it, and 0 * NaN is NaN); either makes
// every gamma NaN in back substitution. The sweep stops at the end of the
// block where it finds one, and returns it (else 0). The block loop carries
// one row's state across R's chance to interrupt, once a block: the rows'
// own loop has none.
// `sort` may still be finishing its places: each block waits for the places
// its rows read (the sort stepped until they are final) and steps the sort
// as it goes, so that most of the sort's finishing runs beside the sweep; the
// sort is complete on return.
template <class Weights>
double sweep_forward(const double* x_sorted, Weights& ws, int n, block_states& states,
                     sorting_in_order& sort) {
    const as_stored xs{x_sorted};
    auto discard = [](int, double, double) {};
    // rows [from, to) read the places up to to + 1
    auto places_of_rows_to = [n](int to) { return to + 2 < n ? to + 2 : n; };
    stepping_the_sort<Weights> stepping{ws, sort};
    work_counter work;
    sort.until(places_of_rows_to(1), work);
    ws.prepare(0);
    eliminated<double> row = eliminate_row_0(xs, ws, n);
    // a block's rows, and the sort's steps beside them
    constexpr int block_work = block_rows + block_rows / 2 * sorting_in_order::step_budget;
    int buckets_started = sort.buckets_started();
    for (int t = 0; t + 1 < states.blocks(); ++t) {
        if (t > 0) {
            const int started = sort.buckets_started() - buckets_started;
            buckets_started += started;
            work.add((sort.complete() ? block_rows : block_work) + started * sorting_in_order::start_work);
        }
        const int from = t == 0 ? 1 : t * block_rows;
        const int to = (t + 1) * block_rows;
        sort.until(places_of_rows_to(to), work);
        if (sort.complete()) {
            eliminate_rows(xs, ws, from, to, row, discard);
        } else {
            eliminate_rows(xs, stepping, from, to, row, discard);
        }
        if (std::isnan(row.c) || std::isnan(row.d)) {
            sort.finish();
            return std::isnan(row.c) ? row.c : row.d;
        }
        states.before(t + 1) = row;
    }
    sort.finish();
    return 0.0;
}

// ---- 2. A block formed again, and its back substitution ---------------------------

// c' and d' of rows [begin, end) into c_prime and d (from index 0), from
// the state of row begin - 1; the last row of the system (end == m) gives
// its gamma at once. Returns the state of row end - 1 (for end < m).
template <class Weights>
eliminated<double> eliminate_block(const double* x_sorted, Weights ws, int n, int begin, int end,
                                   eliminated<double> before, double* c_prime, double* d) {
    const as_stored xs{x_sorted};
    const int m = n - 2;
    auto store = [c_prime, d, begin](int i, double c, double d_i) {
        c_prime[i - begin] = c;
        d[i - begin] = d_i;
    };
    eliminated<double> row = before;
    int from = begin;
    if (begin == 0) {
        row = eliminate_row_0(xs, ws, n);
        store(0, row.c, row.d);
        from = 1;
    }
    eliminate_rows(xs, ws, from, end < m - 1 ? end : m - 1, row, store);
    if (end == m) d[m - 1 - begin] = eliminate_last_row(xs, ws, n, row);
    return row;
}

// d into gamma in place, for a block of `rows` rows, from gamma_above (the
// gamma of the row above the block) or, in the top block, from its last row.
inline void substitute_block(int rows, bool top_block, double gamma_above,
                             const double* c_prime, double* d) {
    int j = rows - 1;
    double next = gamma_above;
    if (top_block) next = d[j--];
    for (; j >= 0; --j) {
        next = back_substitute(d[j], c_prime[j], next);
        d[j] = next;
    }
}

// ---- 3. The product, from the top down --------------------------------------------
//
// Row k reads xs[k - 1] and xs[k], and takes r[k] and alpha[k] from row k + 1,
// so f[k] may replace xs[k] as soon as it is formed.

struct product_state {
    explicit product_state(int n) : next_non_finite(n - 2) {}
    // the lowest non-finite gamma above the rows done (m if none), which is
    // the zero column after the band of the rows below it
    int next_non_finite;
    double next_non_finite_value = 0.0;
    // r and alpha of the lowest row done (none yet: row n - 1 has neither)
    spacing_terms row_above;
};

// Where the values go: into the sorted abscissae's storage (each row's once
// the row is done with it; back to input order at the end), or straight to
// their places, where nothing the rows below still read is there. (fill
// gives every row of [begin, end) the same value, in whichever order.)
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

// Rows [low, high) into `out`, from the top down; gamma_of(l) is gamma[l]
// for l from low - 2 up. With `finite_above`, every gamma from low - 2 up
// that the rows have not yet seen is finite, and the rows between the edges
// go in pairs.
template <class Weights, class Gamma, class Sink>
void product_rows(const double* xs, const Weights& ws, int n, int low, int high, Gamma gamma_of,
                  bool finite_above, product_state& state, Sink out) {
    const int m = n - 2;
    auto one_row = [&](int k) {
        const spacing_terms before = k >= 1 ? spacing_terms_at(xs, ws, n, k - 1) : spacing_terms{};
        const zero_column after = state.next_non_finite < m
                                      ? zero_column{true, state.next_non_finite_value}
                                      : no_zero_column;
        const product_terms<double> terms{before.r, state.row_above.r, before.alpha,
                                          state.row_above.alpha, ws[k]};
        const double value = row_value(k, n, terms, gamma_of, no_zero_column, after);
        if (k >= prefetch_distance) out.announce(k - prefetch_distance);
        out.put(k, value);
        state.row_above = before;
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
            const pair f = interior_value_pair(xs, ws, k, pair{gamma_of(k - 3), gamma_of(k - 2)},
                                               pair{gamma_of(k - 1), gamma_of(k)},
                                               state.row_above);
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

// ---- 4. Non-finite gammas ---------------------------------------------------------

// The lowest and the highest non-finite gamma seen so far, from the top down.
struct non_finite_gammas {
    explicit non_finite_gammas(int m) : lowest(m) {}
    int lowest; // m if none
    double lowest_value = 0.0;
    int highest = -1;
    // Notes those of block [begin, end) (gamma in g, from index 0); returns
    // whether there are none.
    bool note(const double* g, int begin, int end) {
        bool none = true;
        for (int j = end - 1; j >= begin; --j) {
            if (!std::isfinite(g[j - begin])) {
                none = false;
                lowest = j;
                lowest_value = g[j - begin];
                if (highest < 0) highest = j;
            }
        }
        return none;
    }
    // Where two lie more than two apart, every row has one of them outside
    // its band (after it, or three or more before it): every value is NaN.
    bool make_every_value_nan() const { return highest - lowest > 2; }
};

// ---- What the fused loop eliminates beside the block it finishes -----------------
//
// Half a block of the elimination a turn, one row for every two rows of back
// substitution: the upper half of block t - 1, from the state of its middle
// row that the turn above left, and the lower half of block t - 2, from the
// state the forward sweep kept. The two are independent, so as the lanes of
// one chain of pair operations they cost one row's chain for two rows.
constexpr int half_block = block_rows / 2;

// Half a block of the elimination: rows from `begin` on (begin >= 1, below
// the top block), from `row`, the state of row begin - 1; c' and d' go
// into c_prime and d from index 0, a row a step.
struct half_block_rows {
    int begin;
    eliminated<double> row;
    double* c_prime;
    double* d;
};

// Both halves, as lanes 0 and 1.
template <class Weights>
struct two_halves {
    two_halves(const double* xs, Weights ws, const half_block_rows& upper,
               const half_block_rows& lower)
        : xs_(xs), ws_(ws), begin_{upper.begin, lower.begin}, c_prime_{upper.c_prime, lower.c_prime},
          d_{upper.d, lower.d},
          chain_{eliminated<pair>{pair{upper.row.c, lower.row.c}, pair{upper.row.d, lower.row.d}},
                 off_diagonal(spacing(lanes(0), lanes(1)))} {}
    // the step of back substitution's rows j and j + 1
    void rows(int j) {
        const int i = j / 2;
        const band_row<pair> band = interior_band_row(lanes(i), lanes(i + 1), lanes(i + 2),
                                                      weight_lanes(i), weight_lanes(i + 1));
        chain_.next(band.diag, band.above, band.rhs);
        c_prime_[0][i] = chain_.row.c[0];
        c_prime_[1][i] = chain_.row.c[1];
        d_[0][i] = chain_.row.d[0];
        d_[1][i] = chain_.row.d[1];
    }
    // the lower half's state at its end
    eliminated<double> lower_state() const {
        return eliminated<double>{chain_.row.c[1], chain_.row.d[1]};
    }

private:
    // element i of each half's rows
    pair lanes(int i) const { return pair{xs_[begin_[0] + i], xs_[begin_[1] + i]}; }
    pair weight_lanes(int i) const { return pair{ws_[begin_[0] + i], ws_[begin_[1] + i]}; }

    const double* xs_;
    Weights ws_;
    int begin_[2];
    double* c_prime_[2];
    double* d_[2];
    elimination_chain_of<pair> chain_;
};

// The upper half alone, where block t - 2 is block 0, which starts from
// row 0's own elimination (the plain steps form it).
template <class Weights>
struct upper_half {
    upper_half(const double* xs, Weights ws, const half_block_rows& upper)
        : xs_{xs}, ws_(ws), begin_(upper.begin), c_prime_(upper.c_prime), d_(upper.d),
          chain_{upper.row, off_diagonal(spacing(xs[upper.begin], xs[upper.begin + 1]))} {}
    void rows(int j) {
        const int i = begin_ + j / 2;
        const band_row<double> band =
            interior_band_row(xs_[i], xs_[i + 1], xs_[i + 2], ws_[i], ws_[i + 1]);
        chain_.next(band.diag, band.above, band.rhs);
        c_prime_[j / 2] = chain_.row.c;
        d_[j / 2] = chain_.row.d;
    }

private:
    as_stored xs_;
    Weights ws_;
    int begin_;
    double* c_prime_;
    double* d_;
    elimination_chain chain_;
};

// ---- The chains in one loop --------------------------------------------------------

// Block t's back substitution and its product rows [begin + 2, end + 2), and
// the elimination beside them (two half blocks as lanes, or one), in one
// loop: chains of dependent operations (the elimination's from row to row
// upwards, block t's back substitution and the product downwards) that the
// processor runs side by side, where one after another each would leave
// most of it idle. Block t is full and end + 1 <= n - 3.
// The product goes in pairs as if every gamma were finite, to `out` or,
// where that would overwrite abscissae that the caller may need again, to
// f[k - begin - 2]. Returns whether every gamma of block t was finite: if
// not, the caller forms the product again as it must be.
template <class Weights, class Elimination, class Sink>
bool fused_block(const double* xs, Weights ws, int begin, Elimination& elimination_kept,
                 const double* c_prime, double* gamma, const double* gamma_above,
                 product_state& product, Sink out, double* f) {
    const int end = begin + block_rows;
    // (a local copy, kept in registers: no store through the buffers'
    // pointers can reach it)
    Elimination elimination = elimination_kept;
    // gamma[k - 1] and gamma[k] of the product's next pair of rows
    double gamma_km1 = gamma_above[0];
    double gamma_k = gamma_above[1];
    double gamma_next = gamma_above[0];
    pair finiteness_probe{0.0, 0.0}; // (finiteness_term)
    for (int j = 0; j < block_rows; j += 2) {
        elimination.rows(j);
        // back substitution, rows end - 1 - j and end - 2 - j of block t
        const int top = block_rows - 1 - j;
        const double gamma_top = back_substitute(gamma[top], c_prime[top], gamma_next);
        gamma[top] = gamma_top;
        gamma_next = back_substitute(gamma[top - 1], c_prime[top - 1], gamma_top);
        gamma[top - 1] = gamma_next;
        const pair fresh{gamma_next, gamma_top}; // gamma[k - 3], gamma[k - 2]
        finiteness_probe = finiteness_probe + finiteness_term(fresh);
        // the product, rows k - 1 and k
        const int k = end + 1 - j;
        const pair f_pair =
            interior_value_pair(xs, ws, k, fresh, pair{gamma_km1, gamma_k}, product.row_above);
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
    elimination_kept = elimination;
    return finiteness_probe[0] == 0.0 && finiteness_probe[1] == 0.0;
}

// fused_block as a call of its own. The weighted solve, whose values wait in
// the sorted abscissae's storage, runs faster so than with the loop inlined
// into the driver; the unweighted one, which writes its values through the
// order, runs faster inlined. (Where the attribute is unknown, the compiler
// decides.)
#if defined(__GNUC__)
#define KESTOVANE_NOINLINE __attribute__((noinline))
#else
#define KESTOVANE_NOINLINE
#endif
template <class... Arguments>
KESTOVANE_NOINLINE bool fused_block_out_of_line(Arguments&&... arguments) {
    return fused_block(std::forward<Arguments>(arguments)...);
}

// ---- The driver -------------------------------------------------------------------

// The values, block by block from the top, to `out`; the forward sweep
// reads the weights through `sweep_weights`, which leaves them all where
// `ws` reads them. Returns true where every value is the same NaN (the rest
// is then not formed, and each value given to `out` is that NaN).
template <class Weights, class Sink, class SweepWeights>
class block_solve {
public:
    block_solve(double* xs, Weights ws, int n, Sink out)
        : xs_(xs), ws_(ws), n_(n), m_(n - 2), out_(out), states_(n - 2),
          buffers_(new double[(2 * buffered_blocks + 1) * block_rows]), product_state_(n),
          non_finite_(n - 2) {}

    bool run(SweepWeights& sweep_weights, sorting_in_order& sort) {
        const double nan_ahead = sweep_forward(xs_, sweep_weights, n_, states_, sort);
        // (every gamma NaN: every row has one outside its band)
        if (std::isnan(nan_ahead)) return every_value(zero_column_nan(nan_ahead));
        // the weights of the top block, which the sweep did not reach
        sweep_weights.prepare(n_);
        const int top = states_.blocks() - 1;
        form_again(top);
        work_counter work;
        // At the head of each turn, block t's c' and d' are formed, and
        // where the turn is fused, the lower half of block t - 1's: each
        // block is formed again during the turns above it.
        for (int t = top; t >= 0; --t) {
            if (t < top) work.add(block_rows);
            bool done = false;
            if (fusable(t)) {
                done = fused(t);
            } else {
                substitute(t);
            }
            if (!done) {
                const bool block_finite = non_finite_.note(gamma(t), begin_of(t), end_of(t));
                if (non_finite_.make_every_value_nan()) {
                    return every_value(zero_column_nan(non_finite_.lowest_value));
                }
                product(t, block_finite);
            }
            keep_gamma_above(t);
            if (t > 0 && !fusable(t)) form_below(t);
        }
        zero_column_before_band();
        return false;
    }

private:
    // c' and gamma (d' until substituted) of three blocks: the one being
    // finished and the two below it, formed again together
    static constexpr int buffered_blocks = 3;

    int begin_of(int t) const { return t * block_rows; }
    int end_of(int t) const { return m_ - begin_of(t) > block_rows ? begin_of(t) + block_rows : m_; }
    // block t's buffers, t % 3: blocks t, t - 1 and t - 2 never share them
    double* c_prime(int t) const { return buffers_.get() + t % buffered_blocks * block_rows; }
    double* gamma(int t) const {
        return buffers_.get() + (buffered_blocks + t % buffered_blocks) * block_rows;
    }
    double* fused_product() const { return buffers_.get() + 2 * buffered_blocks * block_rows; }
    // gamma[l] for l from block t's begin up to its end + 1
    auto gamma_of(int t) const {
        const double* g = gamma(t);
        const int begin = begin_of(t);
        const int end = end_of(t);
        const double* above = gamma_above_;
        return [g, begin, end, above](int l) { return l < end ? g[l - begin] : above[l - end]; };
    }

    // Block t's c' and d' into its buffers.
    void form_again(int t) {
        eliminate_block(xs_, ws_, n_, begin_of(t), end_of(t),
                        t > 0 ? states_.before(t) : eliminated<double>{0.0, 0.0}, c_prime(t),
                        gamma(t));
    }

    // After a turn of the plain steps, block t - 1 whole and, where the next
    // turn is fused, the lower half of block t - 2, as that turn takes it.
    void form_below(int t) {
        form_again(t - 1);
        if (!fusable(t - 1)) return;
        middle_ = eliminate_block(xs_, ws_, n_, begin_of(t - 2), begin_of(t - 2) + half_block,
                                  states_.before(t - 2), c_prime(t - 2), gamma(t - 2));
    }

    // The upper half of block t: from its middle row on, from the state of
    // the row before that.
    half_block_rows upper_half_of(int t) const {
        return half_block_rows{begin_of(t) + half_block, middle_, c_prime(t) + half_block,
                               gamma(t) + half_block};
    }

    void substitute(int t) {
        substitute_block(end_of(t) - begin_of(t), end_of(t) == m_, gamma_above_[0], c_prime(t),
                         gamma(t));
    }

    // The rows whose band columns k - 2 .. k lie in block t or the two rows
    // above it (in block 0, from row 0 on).
    void product(int t, bool block_finite) {
        const bool finite_above =
            block_finite && std::isfinite(gamma_above_[0]) && std::isfinite(gamma_above_[1]);
        product_state state = product_state_; // (a local copy: see fused_with())
        product_rows(xs_, ws_, n_, t == 0 ? 0 : begin_of(t) + 2, end_of(t) + 2, gamma_of(t),
                     finite_above, state, out_);
        product_state_ = state;
    }

    void keep_gamma_above(int t) {
        // (for a top block of one row, the 0 left in gamma_above_, which no
        // row reads)
        const double second = gamma_of(t)(begin_of(t) + 1);
        gamma_above_[0] = gamma(t)[0];
        gamma_above_[1] = second;
    }

    bool fusable(int t) const {
        return t >= 2 && end_of(t) - begin_of(t) == block_rows && end_of(t) + 1 <= n_ - 3;
    }

    // The fused loop on block t, beside the upper half of block t - 1 and
    // the lower half of block t - 2 (the upper half alone where block t - 2
    // is block 0). Every fused turn but the lowest is followed by another
    // (blocks below the top are full), and the first follows plain steps
    // that left it block t - 1's lower half: so every block below is formed
    // again by the time its turn comes.
    bool fused(int t) {
        if (t - 2 == 0) {
            upper_half<Weights> upper(xs_, ws_, upper_half_of(t - 1));
            return fused_with(t, upper);
        }
        two_halves<Weights> halves(xs_, ws_, upper_half_of(t - 1),
                                   half_block_rows{begin_of(t - 2), states_.before(t - 2),
                                                   c_prime(t - 2), gamma(t - 2)});
        const bool finite = fused_with(t, halves);
        middle_ = halves.lower_state();
        return finite;
    }

    // Its product counts only where every gamma it took was finite and no
    // non-finite one lies above; else the caller forms the rows again, from
    // the product's state as it was (what was eliminated stands). The loop
    // works on a copy of that state: a local, which the compiler keeps in
    // registers, as no store through the sink can reach it.
    template <class Elimination>
    bool fused_with(int t, Elimination& elimination) {
        product_state state = product_state_;
        auto fuse = [](auto&&... arguments) {
            if constexpr (Sink::overwrites_abscissae) {
                return fused_block_out_of_line(arguments...);
            } else {
                return fused_block(arguments...);
            }
        };
        const bool finite =
            fuse(xs_, ws_, begin_of(t), elimination, c_prime(t), gamma(t), gamma_above_, state,
                 out_, fused_product()) &&
            std::isfinite(gamma_above_[0]) && std::isfinite(gamma_above_[1]) &&
            state.next_non_finite == m_;
        if (!finite) return false;
        product_state_ = state;
        if (Sink::overwrites_abscissae) {
            const int first_row = begin_of(t) + 2;
            for (int j = 0; j < block_rows; ++j) out_.put(first_row + j, fused_product()[j]);
        }
        return true;
    }

    // Every value the same NaN.
    bool every_value(double nan) {
        for (pieces piece(n_); piece.next();) out_.fill(piece.begin, piece.end, nan);
        return true;
    }

    // The zero column before the band: NaN in every row k >= l + 3, l the
    // lowest non-finite gamma, as 0 * gamma[l] makes the dense sum.
    void zero_column_before_band() {
        if (non_finite_.lowest == m_) return;
        const double nan = zero_column_nan(non_finite_.lowest_value);
        const int from = non_finite_.lowest + 3;
        for (pieces piece(n_ - from); piece.next();) {
            for (int k = from + piece.begin; k < from + piece.end; ++k) out_.put(k, nan);
        }
    }

    double* xs_;
    Weights ws_;
    int n_;
    int m_;
    Sink out_;
    block_states states_;
    // the buffered blocks' c' and gamma, and the fused loop's product
    std::unique_ptr<double[]> buffers_;
    // the state of the middle row of the block whose lower half is formed
    eliminated<double> middle_ = {0.0, 0.0};
    product_state product_state_;
    non_finite_gammas non_finite_;
    // gamma of the two rows above the current block
    double gamma_above_[2] = {0.0, 0.0};
};

template <class Weights, class Sink, class SweepWeights>
bool solve_by_blocks(double* xs, Weights ws, int n, Sink out, SweepWeights& sweep_weights,
                     sorting_in_order& sort) {
    block_solve<Weights, Sink, SweepWeights> solve(xs, ws, n, out);
    return solve.run(sweep_weights, sort);
}

} // namespace

void pseudo_response_of_sorted_copies(double* xs, const double* w, const int* order, int n,
                                      double* result, sorting_in_order& sort) {
    if (!w) {
        unit_weights ones;
        solve_by_blocks(xs, ones, n, into_input_order{result, order}, ones, sort);
        return;
    }
    // (the weights gathered through the order, into the sort's scratch)
    sort.finish();
    gathered_weights gathered(result, w, order, n);
    const bool every_value_nan =
        solve_by_blocks(xs, as_stored{result}, n, into_sorted_storage{xs}, gathered, sort);
    // The values, from the sorted abscissae's storage to input order (or, all
    // the same NaN, where they lie).
    const int announced_end = n - prefetch_distance;
    for (pieces piece(n); piece.next();) {
        if (every_value_nan) {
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
