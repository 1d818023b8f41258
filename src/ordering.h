// The stable order of observations by abscissa: equal abscissae (-0 and +0
// among them) keep their input order, and NaN and NA come last in input
// order, as with R's order(). Plain C++ on raw arrays.
#ifndef KESTOVANE_ORDERING_H
#define KESTOVANE_ORDERING_H

namespace kestovane {

// Input that needs no sort: `ascending` when x is already in the stable
// order (non-decreasing, NaN and NA only at the end), `descending` when x is
// strictly decreasing (its stable order is its reverse).
enum class presorted { ascending, descending, neither };

presorted find_presorted(const double* x, int n);

// Sorts observations 0 .. n-1 by abscissa: order[k] is the index of the
// observation in place k and xs[k] = x[order[k]] to the bit. `spare` is
// required: n doubles of memory that the caller does not need meanwhile, the
// sort's scratch. Beyond it the radix sort allocates, and throws
// std::bad_alloc where it cannot: below 2^16 observations (and above 64), 12
// bytes for each; from 2^16 on, a table of 2^16 counters, and 12 bytes for
// each observation of the largest bucket of its first pass where those do
// not fit in spare.
void sort_observations(const double* x, int n, int* order, double* xs, double* spare);

// (Whether an order reads the input close by, which picks the solve's route,
// is the route's question: order_reads_close() in pseudo_response.cpp.)

} // namespace kestovane

#endif
