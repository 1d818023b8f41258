// The pseudo-response of sorted copies of the observations, solved by blocks
// with neither c' nor gamma stored (sorted_copies.cpp).
#ifndef KESTOVANE_SORTED_COPIES_H
#define KESTOVANE_SORTED_COPIES_H

namespace kestovane {

// xs: the sorted abscissae (overwritten); order[k]: the input index of place
// k; w: the weights in input order, or null for all ones, gathered into the
// result in sorted order as the solve comes to them. The values go to result
// in input order.
void pseudo_response_of_sorted_copies(double* xs, const double* w, const int* order, int n,
                                      double* result);

} // namespace kestovane

#endif
