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
// lies; anything else is sorted first (ordering.h), and then read through the
// order where that mostly steps to observations close by in the input or
// where the observations are few enough to stay in the cache, or else
// solved from its sorted copies block by block (sorted_copies.cpp),
// which forms c' and d' again where this file stores them: memory for the
// result, the sorted abscissae and the order alone.
#include "kestovane.h"
#include "interrupts.h"
#include "ordering.h"
#include "working_memory.h"
#include "band_elimination.h"
#include "sorted_copies.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using kestovane::as_stored;
using kestovane::eliminate_rows;
using kestovane::eliminated;
using kestovane::first_row;
using kestovane::last_row;
using kestovane::only_row;
using kestovane::pair;
using kestovane::prefetch_distance;
using kestovane::reversed;
using kestovane::through_order;
using kestovane::unit_weights;

template <class T>
std::unique_ptr<T[]> uninitialised_array(int n) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
}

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

// Whether the order mostly steps from an observation to one close to it in
// the input, or close to one of the few before it: the order of input almost
// in order, or made of long sorted runs, one after another or interleaved.
// Reading the observations through such an order costs little more than
// reading them where they lie. Sampled: 4096 places in every 65536, and
// given up on as soon as more than an eighth of all the places to be looked
// at are far, which for an order of no such kind comes early.
bool order_reads_close(const int* order, int n) {
    constexpr int window = 4096;
    constexpr int every = 1 << 16;
    constexpr int streams = 4;
    constexpr int close = 16;
    // windows at 0, every, 2 * every, ... that lie within the order (the
    // first however short): the places looked at, and how many may be far
    const int first_places = (n < window ? n : window) - streams;
    const int full_windows = n >= window + every ? (n - window) / every : 0;
    const long long places = (first_places > 0 ? first_places : 0) +
                             static_cast<long long>(full_windows) * (window - streams);
    if (places == 0) return false;
    const long long far_allowed = places / 8;
    long long far = 0;
    // (with the chance to interrupt after each 16 windows)
    for (int begin = 0, windows = 1;; begin += every, ++windows) {
        const int end = n - begin > window ? begin + window : n;
        for (int k = begin + streams; k < end; ++k) {
            bool found = false;
            for (int j = 1; j <= streams; ++j) {
                const int step = order[k] - order[k - j];
                found = found || (step <= close && step >= -close);
            }
            far += !found;
            if (far > far_allowed) return false;
        }
        if (n - begin - every < window) break;
        if (windows % 16 == 0) kestovane::check_interrupt();
    }
    return true;
}

// Up to this many observations everything the call reads fits in the
// processor's second-level cache, where reading the abscissae and weights
// through the order costs less than the solve by blocks, which forms each
// block's elimination twice (a tenth to a quarter less at 10^3 to 10^4
// observations; about the same at 3 * 10^4, more beyond).
constexpr int read_through_order_up_to = 1 << 14;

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
        // The sorted abscissae and the order in one block. The result holds
        // the sort's scratch, then c' (read through the order) or the
        // sorted weights (the block solve), until the last pass replaces
        // them.
        const std::size_t block_bytes = count * (sizeof(double) + sizeof(int));
        working_bytes += block_bytes;
        const kestovane::working_block block(block_bytes);
        double* xs = block.doubles();
        int* order = block.ints(count * sizeof(double));
        kestovane::sort_observations(x, n, order, xs, result);
        const ordered_places places{order};
        warn_missing_weights(places, n, w_length);
        if (n <= read_through_order_up_to || order_reads_close(order, n)) {
            // As sorted input is read where it lies (few observations are
            // in the cache wherever they lie): the band system from the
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
            kestovane::pseudo_response_of_sorted_copies(xs, w_data, order, n, result);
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
