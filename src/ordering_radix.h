// The radix sort of the observations by key (ordering_radix.cpp), and the pieces
// of it that the adaptive paths use on their own.
#ifndef KESTOVANE_ORDERING_RADIX_H
#define KESTOVANE_ORDERING_RADIX_H

#include "ordering_keys.h"

namespace kestovane {

// Runs this short are sorted by insertion.
constexpr int insertion_limit = 16;

// Buckets and groups of keys this short, left by a pass of the sort, are
// finished by insertion too: sorting one again would cost a histogram of up
// to 2^11 counters, more per key than insertion's moves even where every
// key moves past all the others.
constexpr int insertion_finish_limit = 64;

// Stable insertion sort of a short run by key.
template <bool weighted>
void insertion_sort(records<weighted> r, int n);

// Stable sort of a run of n > insertion_limit observations by key, in place,
// with `scratch` of the same length.
template <bool weighted>
void sort_run(records<weighted> r, records<weighted> scratch, int n);

// The keys of places [begin, end) turned into their abscissae, in place;
// zeros and NaN, whose sign or payload the key does not keep, are read from x.
template <bool weighted>
void to_abscissae(const double* x, records<weighted> out, int begin, int end);

// The whole sort of the n observations x: order[k] is the index of the
// observation in place k and xs[k] = x[order[k]] to the bit. `spare` is n
// doubles that the sort may use meanwhile. Throws std::bad_alloc when its
// scratch (where spare does not hold it) cannot be allocated.
void radix_sort(const double* x, int n, int* order, double* xs, double* spare);

} // namespace kestovane

#endif
