// The stable order of observations by abscissa: equal abscissae (-0 and +0
// among them) keep their input order, and NaN and NA come last in input
// order, as with R's order(). Plain C++ on raw arrays.
#ifndef KESTOVANE_ORDERING_H
#define KESTOVANE_ORDERING_H

#include "ordering_buckets.h"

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
// bytes for each; from 2^16 on, a table of 2^16 counters (then the ends of
// up to 4096 buckets, until the last is finished), and 12 bytes for each
// observation of the largest bucket of its first pass where those do not
// fit in spare.
void sort_observations(const double* x, int n, int* order, double* xs, double* spare);

// The same sort, handed out in order: on return places [0, sort.ready())
// are final (sort holds n observations), and the rest come as the sort is
// stepped (sorting_in_order, ordering_buckets.h). Where the radix sort's
// first pass leaves buckets, they are finished one by one, in order, so that
// the caller can run their finishing beside work on the places already
// final. `spare` is the sort's until the sort is complete.
void start_sort_observations(const double* x, int n, int* order, double* xs, double* spare,
                             sorting_in_order& sort);

// (Whether an order reads the input close by, which picks the solve's route,
// is the route's question: order_reads_close() in pseudo_response.cpp.)

} // namespace kestovane

#endif
