// ng_pseudo_response_rcpp(): the pseudo-response of a natural cubic spline
// fit, f = W^-1 (Q P^-1 mu + g) on the observations sorted by abscissa, in
// input order (spline_rows.h states the construction and its formulas).
// This file checks the call, pads a short w, and chooses the route by which
// the rows read the observations:
//   - input already in the stable order, or strictly decreasing, is read
//     where it lies (spline_solve.cpp);
//   - anything else is sorted first (ordering.h), and then read through the
//     order where the observations are few enough to stay in the cache or
//     where the order mostly steps to observations close by in the input
//     (spline_solve.cpp), or else solved from its sorted copies block by
//     block (spline_blocks.cpp).
#include "kestovane.h"
#include "r_boundary.h"
#include "interrupts.h"
#include "ordering.h"
#include "spline_blocks.h"
#include "spline_solve.h"
#include "spline_views.h"
#include "working_memory.h"

#include <algorithm>
#include <memory>

namespace {

using kestovane::ordered_places;
using kestovane::reversed_places;
using kestovane::same_places;

// Whether the order mostly steps from an observation to one close to it in
// the input, or close to one of the few before it: the order of input almost
// in order, or made of long sorted runs, one after another or interleaved.
// Reading the observations through such an order costs little more than
// reading them where they lie. Sampled: 4096 places in every 65536, and
// given up on as soon as more than an eighth of all the places to be looked
// at are far, which for an order of no such kind comes early. For n > 4096
// (fewer observations are read through the order in any case);
// order_reads_close(order, first_window) asks it of the first window alone.
constexpr int first_window = 4096;
bool order_reads_close(const int* order, int n) {
    constexpr int window = first_window;
    constexpr int every = 1 << 16;
    constexpr int streams = 4;
    constexpr int close = 16;
    // the windows at 0, every, 2 * every, ... that lie wholly within the
    // order, and how many of the places looked at may be far
    const long long windows = 1 + (n - window) / every;
    const long long far_allowed = windows * (window - streams) / 8;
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
        padded_w.reset(new double[count]);
        double* padded = padded_w.get();
        const double* given = w.begin();
        const int given_length = static_cast<int>(w_length);
        for (kestovane::pieces piece(n); piece.next();) {
            for (int i = piece.begin; i < piece.end; ++i) {
                padded[i] = i < given_length ? given[i] : NA_REAL;
            }
        }
        w_data = padded;
    }

    // Sorted input, either way round, is read where it lies: gamma is the
    // only working vector beside the result.
    const kestovane::presorted presorted = kestovane::find_presorted(x, n);
    if (presorted != kestovane::presorted::neither) {
        const bool reversed_order = presorted == kestovane::presorted::descending;
        if (reversed_order) {
            warn_missing_weights(reversed_places{n - 1}, n, w_length);
        } else {
            warn_missing_weights(same_places{}, n, w_length);
        }
        working_bytes += count * sizeof(double);
        const kestovane::working_block gamma(count * sizeof(double));
        kestovane::pseudo_response_in_place(x, w_data, n, reversed_order, gamma.doubles(), result);
        return;
    }
    // The sorted abscissae and the order in one block. The result holds the
    // sort's scratch, then c' (read through the order) or the sorted weights
    // (the block solve), until the last pass replaces them.
    const std::size_t block_bytes = count * (sizeof(double) + sizeof(int));
    working_bytes += block_bytes;
    const kestovane::working_block block(block_bytes);
    double* xs = block.doubles();
    int* order = block.ints(count * sizeof(double));
    kestovane::sorting_in_order sort(n);
    kestovane::start_sort_observations(x, n, order, xs, result, sort);
    // Unweighted, where the sort still has buckets to finish, the block
    // solve's forward sweep finishes them beside its rows; the route is then
    // chosen from the first window of the order, before the rest is known.
    if (!w_data && !sort.complete() && n > read_through_order_up_to) {
        sort.until(first_window);
        if (!order_reads_close(order, first_window)) {
            kestovane::pseudo_response_of_sorted_copies(xs, w_data, order, n, result, sort);
            return;
        }
    }
    sort.finish();
    warn_missing_weights(ordered_places{order}, n, w_length);
    // (few observations are in the cache wherever they lie)
    if (n <= read_through_order_up_to || order_reads_close(order, n)) {
        kestovane::pseudo_response_through_order(x, w_data, order, xs, n, result);
    } else {
        kestovane::pseudo_response_of_sorted_copies(xs, w_data, order, n, result, sort);
    }
}

} // namespace

Rcpp::NumericVector ng_pseudo_response_rcpp(Rcpp::NumericVector x,
                                            Rcpp::NumericVector w) {
    const int n = kestovane::length_as_int(x.size(), "x");
    // An empty x gives the error that Rcpp's index range 0 .. n - 1 gives for
    // n = 0, as the ordering of a dense formulation builds it: callers may
    // test for its message.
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
