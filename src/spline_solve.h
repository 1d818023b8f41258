// The pseudo-response of observations read through views, with c' and gamma
// stored (spline_solve.cpp): the routes of input already in order, and of
// sorted copies few enough to stay in the cache or in an order that reads
// the input close by.
#ifndef KESTOVANE_SPLINE_SOLVE_H
#define KESTOVANE_SPLINE_SOLVE_H

namespace kestovane {

// x and w (null for all ones) in the stable order of x, or with
// `reversed_order` in its reverse (x strictly decreasing); gamma: n doubles
// of working memory.
void pseudo_response_in_place(const double* x, const double* w, int n, bool reversed_order,
                              double* gamma, double* result);

// x and w (null for all ones) in input order, order[k] the input index of
// sorted place k and xs the sorted abscissae (overwritten).
void pseudo_response_through_order(const double* x, const double* w, const int* order,
                                   double* xs, int n, double* result);

} // namespace kestovane

#endif
