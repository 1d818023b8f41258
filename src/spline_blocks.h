// The pseudo-response of sorted copies of the observations, solved block by
// block with neither c' nor gamma stored (spline_blocks.cpp).
#ifndef KESTOVANE_SPLINE_BLOCKS_H
#define KESTOVANE_SPLINE_BLOCKS_H

#include "ordering.h"

namespace kestovane {

// For n >= 6 (the caller takes this route from n > 2^14 on).
// xs: the n sorted abscissae (overwritten); order[k]: the input index of
// sorted place k; w: the weights in input order, or null for all ones;
// `sort`, the sort that gives xs and order, may still be finishing (result
// its scratch until then): unweighted, the forward sweep steps it beside its
// rows. The values go to result in input order; before that, where
// weighted, result holds the weights gathered in sorted order.
void pseudo_response_of_sorted_copies(double* xs, const double* w, const int* order, int n,
                                      double* result, sorting_in_order& sort);

} // namespace kestovane

#endif
