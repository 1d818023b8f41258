// Pseudo-response of a natural cubic spline fit: the entry point, and the
// choice of the route by which the observations are read.
//
// With the observations sorted by abscissa, h the spacings, W the diagonal
// matrix of the sorted weights, Q (n x m) the second-difference matrix and P
// (m x m, m = n - 2) the symmetric tridiagonal coupling matrix of the natural
// cubic spline, the sorted result is f = W^-1 (Q P^-1 mu + g). The dense
// construction, which the operations follow one by one:
//   1. xs and ws, the abscissae and weights in the stable order of x;
//   2. h[j] = xs[j+1] - xs[j]; alpha[j] = ws[j] / h[j] and beta[j] = ws[j] h[j],
//      but for alpha[n-2] = (ws[n-2] + ws[n-1]) / h[n-2] and beta[n-2] =
//      (ws[n-2] - 0.5 ws[n-1]) h[n-2];
//   3. g from zeros: for j = 0 .. n-2, g[j] = alpha[j] + g[j], then g[j+1] =
//      g[j+1] - alpha[j];
//   4. mu[k] = (beta[k] + 2 beta[k+1]) / 3 for k < m;
//   5. r[j] = 1 / h[j]; P(k, k) = (h[k+1] + h[k]) * 2 / 3 and P(k, k-1) =
//      h[k] / 3, P(k, k+1) = h[k+1] / 3; Q(l, l) = r[l], Q(l+1, l) = -(r[l] +
//      r[l+1]), Q(l+2, l) = r[l+1], every other entry 0;
//   6. gamma = P^-1 mu by the Thomas algorithm (as solve_tridiag.cpp);
//   7. f[k] = (s + g[k]) / ws[k], s the sum from +0 of Q(k, l) gamma[l] over
//      every column l in ascending order; the result is f in input order.
//
// P and Q are banded, so neither is stored: every entry is formed where it
// is used, by the same formula in the same operation order (spline_rows.h),
// and the dense sum is reduced to its three band terms plus the only effect
// the zero entries can have (0 * gamma[l] is NaN where gamma[l] is not
// finite). Memory and time are linear in n apart from the sort.
//
// The routes: input already sorted, or strictly decreasing, is read where it
// lies; anything else is sorted first (ordering.h), and then read through
// the order where the observations are few enough to stay in the cache or
// where the order mostly steps to observations close by in the input, or
// else solved from its sorted copies block by block (spline_blocks.cpp).
// The first two store c' and gamma (spline_solve.h); the last forms them
// again where it needs them.
#include "spline_solve.h"
#include "spline_blocks.h"

#include "kestovane.h"
#include "r_boundary.h"
#include "interrupts.h"
#include "ordering.h"
#include "working_memory.h"

#include <algorithm>
#include <memory>

namespace {

using kestovane::as_stored;
using kestovane::ordered_places;
using kestovane::reversed;
using kestovane::reversed_places;
using kestovane::same_places;
using kestovane::through_order;
using kestovane::unit_weights;

template <class T>
std::unique_ptr<T[]> uninitialised_array(int n) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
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
    kestovane::work_counter work;
    for (int begin = 0;; begin += every) {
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
        work.add(window);
    }
    return true;
}

// Up to this many observations everything the call reads fits in the
// processor's second-level cache, where reading the abscissae and weights
// through the order costs less than the solve by blocks, which forms each
// block's elimination twice.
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
            kestovane::pseudo_response(abscissae, weights, places, n, gamma.doubles(), result);
        } else {
            kestovane::pseudo_response(abscissae, unit_weights{}, places, n, gamma.doubles(),
                                       result);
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
                const int first_non_finite =
                    kestovane::solve_band_system(as_stored{xs}, weights, n, result, xs);
                kestovane::scatter_pseudo_response(abscissae, weights, places, n, xs,
                                                   first_non_finite, result);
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
    // An empty x fails as the index range 0 .. n - 1 of the ordering fails in
    // Rcpp, whose error callers may test for.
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
