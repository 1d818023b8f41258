// The ordering of the observations: which strategy sorts which input.
//
// Input already in order, or strictly decreasing, needs no sort at all
// (find_presorted, which the caller asks first). Of the rest:
//   - a few sorted runs one after another are merged (merge_runs);
//   - one long sorted run with a few values displaced from it has those
//     split off, sorted and merged back (sort_almost_in_order);
//   - anything else, and input too short for the adaptive paths to pay, goes
//     through the radix sort (radix_sort), which for long input moves the
//     weights along.
// The adaptive paths leave the order close to the input's, so reading the
// weights through it afterwards costs little there.
// Each adaptive path gives up early on input that is not of its kind, so
// random input pays a few thousand elements for trying them.
#include "ordering.h"
#include "adaptive_order.h"
#include "radix_sort.h"

namespace kestovane {

namespace {
// Weights in input order are read one by one in the order's sequence
// afterwards, each from anywhere in them. While they fit in the processor's
// last cache that costs less than moving them along through the sort;
// beyond it (4M weights take 32 MB), where each read would wait on memory,
// the sort takes them along.
constexpr int weights_go_along_above = 1 << 22;
} // namespace

bool sort_observations(const double* x, const double* w, int n, int* order, double* xs,
                       double* ws, double* spare) {
    const run out{xs, order, nullptr};
    if (n >= almost_in_order_minimum &&
        (merge_runs(x, n, out) || sort_almost_in_order(x, n, out, spare))) {
        return false;
    }
    return radix_sort(x, n > weights_go_along_above ? w : nullptr, n, order, xs, ws, spare);
}

} // namespace kestovane
