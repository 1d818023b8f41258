// The radix sort of the observations by key (radix_sort.cpp), and the pieces
// of it that the adaptive paths use on their own.
#ifndef KESTOVANE_RADIX_SORT_H
#define KESTOVANE_RADIX_SORT_H

#include "sort_keys.h"

namespace kestovane {

// Runs this short are sorted by insertion.
constexpr int insertion_limit = 16;

// Stable insertion sort of a short run by key.
void insertion_sort(run r, int n);

// Stable sort of a run of n > insertion_limit observations by key, in place,
// with `scratch` of the same length.
void sort_run(run r, run scratch, int n);

// The whole sort of the n observations x into `out`, keys turned back into
// abscissae: out.keys[k] = x[out.order[k]] to the bit. `spare` is n doubles
// that the sort may use meanwhile. Throws std::bad_alloc when its scratch
// (where spare does not hold it) cannot be allocated.
void radix_sort(const double* x, int n, run out, double* spare);

// The keys of places [begin, end) turned into their abscissae, in place;
// zeros and NaN, whose sign or payload the key does not keep, are read from x.
void to_abscissae(const double* x, run out, int begin, int end);

} // namespace kestovane

#endif
