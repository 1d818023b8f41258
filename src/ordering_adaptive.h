// The adaptive paths of the ordering (ordering_adaptive.cpp): each sorts
// input of one kind into `out`, the order and the sorted abscissae as
// sort_observations() gives them, and returns false, having written nothing
// that counts, where the input is not of its kind. And the scan that the
// paths and find_presorted() look at the input with.
#ifndef KESTOVANE_ORDERING_ADAPTIVE_H
#define KESTOVANE_ORDERING_ADAPTIVE_H

#include "interrupts.h"
#include "ordering_keys.h"

namespace kestovane {

// The shortest input the adaptive paths take on: below it the radix sort is
// as fast as finding out.
constexpr int adaptive_minimum = 256;

// A few (up to 8) sorted runs, one after another: merged straight from x.
bool merge_runs(const double* x, int n, records out);

// One long sorted run with up to about one value in eight displaced: the
// displaced values are split off, sorted and merged back. `spare` is n
// doubles that the sort may use meanwhile.
bool sort_almost_in_order(const double* x, int n, records out, double* spare);

// The first i in [from, n) at which holds(i) fails, or n.
template <class Holds>
int first_failure(int from, int n, Holds holds) {
    for (pieces piece(n - from); piece.next();) {
        const int end = from + piece.end;
        for (int i = from + piece.begin; i < end; ++i) {
            if (!holds(i)) return i;
        }
    }
    return n;
}

} // namespace kestovane

#endif
