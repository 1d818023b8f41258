// The adaptive paths of the ordering (ordering_adaptive.cpp): each sorts input
// of one kind into `out`, keys turned back into abscissae, and returns false,
// having written nothing that counts, where the input is not of its kind.
#ifndef KESTOVANE_ORDERING_ADAPTIVE_H
#define KESTOVANE_ORDERING_ADAPTIVE_H

#include "ordering_keys.h"

namespace kestovane {

// The shortest input the adaptive paths take on: below it the radix sort is
// as fast as finding out.
constexpr int almost_in_order_minimum = 256;

// A few (up to 8) sorted runs, one after another: merged straight from x.
bool merge_runs(const double* x, int n, run out);

// One long sorted run with up to about one value in eight displaced: the
// displaced values are split off, sorted and merged back. `spare` is n
// doubles that the sort may use meanwhile.
bool sort_almost_in_order(const double* x, int n, run out, double* spare);

} // namespace kestovane

#endif
