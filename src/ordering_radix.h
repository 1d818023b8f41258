// The radix sort of the observations by key (ordering_radix.cpp), and the
// sorts of records that the adaptive paths use on their own.
#ifndef KESTOVANE_ORDERING_RADIX_H
#define KESTOVANE_ORDERING_RADIX_H

#include "ordering_keys.h"

#include <climits>

namespace kestovane {

// Records this few are sorted by insertion: a whole input, the displaced
// values of input almost in order, a bucket or a group of keys left by a
// pass. Sorting them by key would cost a histogram of up to 2^11 counters,
// more per key than insertion's moves even where every key moves past all
// the others.
constexpr int insertion_limit = 64;

class sorting_in_order; // ordering_buckets.h

// The sort of the n observations x: order[k] is the index of the observation
// in place k and xs[k] = x[order[k]] to the bit. `spare` (never null) is n
// doubles that the sort may use meanwhile. Where the first pass leaves
// buckets to finish, they are handed to `sort` (sorting_in_order, n
// observations), which finishes them as it is stepped; else the sort is
// complete on return. Throws std::bad_alloc when its scratch (where spare
// does not hold it) cannot be allocated.
void radix_sort(const double* x, int n, int* order, double* xs, double* spare,
                sorting_in_order& sort);

// Stable sort of n > insertion_limit records by key, in place, with
// `scratch` of the same length.
void sort_records(records r, records scratch, int n);

// (the stable insertion sort of a few records by key, insertion_sort(), is
// in ordering_buckets.h)

// Finishes n records sorted on their key bits from `low` up: keys that share
// those bits are sorted on the bits below, group by group (`scratch` of the
// same length).
void finish_groups(records r, records scratch, int n, int low);

// The work of sorting n records, in elements, for a loop that counts the
// work of its steps (work_counter): the sort goes over each record some six
// times (its varying bits, the counts, the distribution and the copy back,
// the finish, the abscissae), and insertion moves a key of a short bucket
// about as many places.
constexpr int sort_work(int n) {
    constexpr int passes = 6;
    return n < INT_MAX / passes ? n * passes : INT_MAX;
}

// The keys of places [begin, end) turned into their abscissae, in place;
// zeros and NaN, whose sign or payload the key does not keep, are read from x.
void to_abscissae(const double* x, records out, int begin, int end);

} // namespace kestovane

#endif
