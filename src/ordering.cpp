// The ordering of the observations: which strategy sorts which input.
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

namespace kestovane {

void sort_observations(const double* x, int n, int* order, double* xs, double* spare) {
    const run out{xs, order, nullptr};
    if (n >= almost_in_order_minimum &&
        (merge_runs(x, n, out) || sort_almost_in_order(x, n, out, spare))) {
        return;
    }
    radix_sort(x, n, order, xs, spare);
}

} // namespace kestovane
