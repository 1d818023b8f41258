// The ordering of the observations: whether input needs a sort, and which
// strategy sorts the rest.
//
// Input already in order, or strictly decreasing, needs no sort at all
// (find_presorted, which the caller asks first). Of the rest:
//   - a few sorted runs one after another are merged (merge_runs);
//   - one long sorted run with a few values displaced from it has those
//     split off, sorted and merged back (sort_almost_in_order);
//   - anything else, and input too short for the adaptive paths to pay, goes
//     through the radix sort (radix_sort).
// Only keys and indices move: the weights are read through the order
// afterwards, as the solve comes to them.
// Each adaptive path gives up early on input that is not of its kind, so
// random input pays a few thousand elements for trying them.
#include "ordering.h"
#include "ordering_adaptive.h"
#include "ordering_radix.h"

#include <cmath>

namespace kestovane {

// Stops at a descent or at a NaN.
presorted find_presorted(const double* x, int n) {
    const int i = first_failure(1, n, [x](int k) { return x[k - 1] <= x[k]; });
    if (i == n) return presorted::ascending;
    int first_nan = -1;
    if (std::isnan(x[i - 1])) {
        first_nan = i - 1; // only possible for i == 1
    } else if (std::isnan(x[i])) {
        first_nan = i;
    }
    if (first_nan >= 0) {
        const int end = first_failure(first_nan + 1, n, [x](int k) { return std::isnan(x[k]); });
        return end == n ? presorted::ascending : presorted::neither;
    }
    if (i > 1) return presorted::neither;
    const int end = first_failure(1, n, [x](int k) { return x[k - 1] > x[k]; });
    return end == n ? presorted::descending : presorted::neither;
}

void start_sort_observations(const double* x, int n, int* order, double* xs, double* spare,
                             sorting_in_order& sort) {
    const records out{xs, order};
    if (n >= adaptive_minimum &&
        (merge_runs(x, n, out) || sort_almost_in_order(x, n, out, spare))) {
        return;
    }
    radix_sort(x, n, order, xs, spare, sort);
}

void sort_observations(const double* x, int n, int* order, double* xs, double* spare) {
    sorting_in_order sort(n);
    start_sort_observations(x, n, order, xs, spare, sort);
    sort.finish();
}

} // namespace kestovane
