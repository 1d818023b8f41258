// The radix sort of the observations by key, most significant digit first.
//
// The first pass reads the observations where they are, so no copy of them
// is made: it computes each key and distributes (key, index) straight into
// the output by a digit at the top of the bits in which the keys differ.
// Later passes work bucket by bucket, within the cache: the top bits in which
// a bucket's keys differ are sorted by one or two counting passes, least
// significant digit first, and keys that still share those bits are finished
// by insertion or by sorting again. Each bucket's keys then become abscissae
// again while the bucket is in the cache. Only keys and indices move: the
// weights are read through the order as the solve comes to them, which costs
// less than moving them through every pass, even where they lie far beyond
// the cache.
//
// In this file: the steps the passes share, the whole sort and its first
// pass, the sort of a bucket, the finish by insertion, and the keys turned
// back into abscissae.
#include "ordering_radix.h"
#include "interrupts.h"
#include "ordering_buckets.h"

#include <cstring>
#include <memory>

namespace kestovane {

namespace {

// ---- the steps the passes share ---------------------------------------------

// Keys and indices in input order.
void fill_in_input_order(const double* x, int n, records out) {
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) out.set(i, abscissa_key(x[i]), i);
    }
}

inline bit_range varying_bits(const double* keys, int n) {
    const std::uint64_t first = load_key(keys);
    std::uint64_t varying = 0;
    for (pieces piece(n); piece.next();) {
        varying = varying_over(keys, piece.begin, piece.end, first, varying);
    }
    return varying_range(varying);
}

// Adds to counts[d] the number of keys whose digit (key >> low) & mask is d.
inline void count_digit(const double* keys, int n, int low, std::uint64_t mask,
                        std::uint32_t* counts) {
    for (pieces piece(n); piece.next();) count_over(keys, piece.begin, piece.end, low, mask, counts);
}

// One stable counting pass: moves `from` into `to` by the digit
// (key >> low) & mask, whose bucket starts are in `next`. On return next[b]
// is where bucket b ends.
void distribute(records from, records to, int n, int low, std::uint64_t mask,
                std::uint32_t* next) {
    for (pieces piece(n); piece.next();) {
        distribute_over(from, to, piece.begin, piece.end, low, mask, next);
    }
}

void copy_records(records to, records from, int n) {
    for (pieces piece(n); piece.next();) copy_over(to, from, piece.begin, piece.end);
}

// One stable counting pass by the digit of `bits` bits from `low` up, through
// scratch and back, with the 2^bits counters of `next` zeroed; each of its
// passes over the records counts as n elements of work. On return next[b]
// is where bucket b ends.
void pass_by_digit(records r, records scratch, int n, int low, int bits, std::uint32_t* next,
                   work_counter& work) {
    const std::uint64_t mask = (UINT64_C(1) << bits) - 1;
    count_digit(r.keys, n, low, mask, next);
    work.add(n);
    counts_to_starts(next, 1 << bits);
    distribute(r, scratch, n, low, mask, next);
    work.add(n);
    copy_records(r, scratch, n);
    work.add(n);
}

// A bucket or group of records left by a pass, sorted on the bits below it:
// by insertion where it is short, else sorted again.
void sort_bucket(records r, records scratch, int n) {
    if (n > insertion_limit) {
        sort_records(r, scratch, n);
    } else if (n > 1) {
        insertion_sort(r, n);
    }
}

// (with the finish by insertion, below)
bool finish_by_insertion(records r, int n);

} // namespace

// ---- the whole sort ----------------------------------------------------------

// Where n is large, the first pass computes the keys from x and distributes
// the observations straight into `out` by a 16-bit digit at the top of the
// bits in which the keys differ: sign and exponent bits usually take few
// values (most data span a few binades), so the buckets that fill are few and
// the distribution stays local. Each bucket is then sorted where it lies,
// with scratch of the largest bucket's size.
void radix_sort(const double* x, int n, int* order, double* xs, double* spare,
                sorting_in_order& sort) {
    const records out{xs, order};
    constexpr int wide_bits = 16;
    constexpr int narrow_bits = 11;
    constexpr int max_active_buckets = 4096;
    if (n <= insertion_limit) {
        fill_in_input_order(x, n, out);
        insertion_sort(out, n);
        to_abscissae(x, out, 0, n);
        return;
    }
    if (n < (1 << wide_bits)) { // one bucket of everything, within the cache
        fill_in_input_order(x, n, out);
        const scratch_arrays scratch(static_cast<std::size_t>(n));
        sort_records(out, scratch.get(), n);
        to_abscissae(x, out, 0, n);
        return;
    }
    const std::uint64_t first = abscissa_key(x[0]);
    std::uint64_t differences = 0;
    // The first pass also counts the top 16 key bits, the digit wherever the
    // sign or the top exponent bit varies (data of both signs, or on both
    // sides of 2 in magnitude; a NaN, NA or infinity counts as above).
    constexpr int top_low = 64 - wide_bits;
    std::unique_ptr<std::uint32_t[]> next(new std::uint32_t[1 << wide_bits]());
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = abscissa_key(x[i]);
            differences |= key ^ first;
            ++next[key >> top_low];
        }
    }
    const bit_range varying = varying_range(differences);
    if (varying.width() == 0) {
        fill_in_input_order(x, n, out);
        to_abscissae(x, out, 0, n);
        return;
    }
    int low = top_low;
    if (varying.top < 63) { // the top bits are shared: count again, lower down
        low = varying.top > wide_bits ? varying.top - wide_bits : 0;
        std::memset(next.get(), 0, sizeof(std::uint32_t) << wide_bits);
        for (pieces piece(n); piece.next();) {
            const int begin = piece.begin;
            const int end = piece.end;
            for (int i = begin; i < end; ++i) {
                ++next[(abscissa_key(x[i]) >> low) & ((UINT64_C(1) << wide_bits) - 1)];
            }
        }
    }
    int n_buckets = 1 << wide_bits;
    int active = 0;
    for (int b = 0; b < n_buckets; ++b) active += next[b] != 0;
    // (at low == 0 the 16-bit digit holds every bit that varies and ends the
    // sort in this pass, however many buckets fill)
    if (active > max_active_buckets && low > 0) {
        // Many values: the top 11 bits of the counted digit make the digit,
        // and their counts are the sums of the counts they cover. The digit
        // moves up with them, whichever bits were counted.
        constexpr int group = 1 << (wide_bits - narrow_bits);
        for (int b = 0; b < (1 << narrow_bits); ++b) {
            std::uint32_t sum = 0;
            for (int j = 0; j < group; ++j) sum += next[b * group + j];
            next[b] = sum;
        }
        low += wide_bits - narrow_bits;
        n_buckets = 1 << narrow_bits;
    }
    const std::uint64_t mask = static_cast<std::uint64_t>(n_buckets - 1);
    std::uint32_t largest = 0;
    for (int b = 0; b < n_buckets; ++b) largest = next[b] > largest ? next[b] : largest;
    counts_to_starts(next.get(), n_buckets);
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = abscissa_key(x[i]);
            out.set(static_cast<int>(next[(key >> low) & mask]++), key, i);
        }
    }
    if (low <= varying.bottom) { // the digit held every bit that varies
        to_abscissae(x, out, 0, n);
        return;
    }
    // next[b] is now where bucket b ends. The scratch for the buckets is
    // spare where it holds the largest, else its own.
    std::unique_ptr<scratch_arrays> own_scratch;
    records scratch{spare, reinterpret_cast<int*>(spare + largest)};
    if (largest > static_cast<std::uint32_t>(insertion_limit) &&
        static_cast<std::size_t>(largest) * (sizeof(double) + sizeof(int)) >
            static_cast<std::size_t>(n) * sizeof(double)) {
        own_scratch.reset(new scratch_arrays(largest));
        scratch = own_scratch->get();
    }
    // Only the ends of the buckets that filled go to the hand-out, which
    // keeps them while the solve runs beside it: at most max_active_buckets
    // of a 16-bit digit, or 2^11, instead of the table of 2^16.
    int filled = 0;
    for (int b = 0; b < n_buckets; ++b) filled += next[b] != (b > 0 ? next[b - 1] : 0);
    std::unique_ptr<std::uint32_t[]> ends(new std::uint32_t[filled]);
    filled = 0;
    for (int b = 0; b < n_buckets; ++b) {
        if (next[b] != (b > 0 ? next[b - 1] : 0)) ends[filled++] = next[b];
    }
    next.reset();
    sort.hand_out(x, out, std::move(ends), filled, scratch, std::move(own_scratch));
}

// ---- the sort of a bucket ----------------------------------------------------

// The top bits in which the keys differ, about log2(n) + 5 of them so that
// few keys share them (or all of them, if they are not more), are sorted by
// one counting pass or, when they make more than a digit, by two passes
// least significant digit first (the records go to scratch and back). Keys
// that share those bits but differ below them are then finished by
// insertion, or group by group where some groups are large. A long bucket is
// first split by its top digit, through scratch, into buckets sorted in turn.
void sort_records(records r, records scratch, int n) {
    constexpr int max_digit_bits = bucket_plan::max_digit_bits;
    // Longer buckets are split first: the passes over a bucket and its
    // scratch then stay within the processor's cache.
    constexpr int split_above = bucket_plan::split_above;
    // A pass over fewer records than an interval gives R no chance of its
    // own: each pass counts as n elements of work, so that the chance comes
    // between passes, and the buckets of a split count as their sorts cost.
    work_counter work;
    const bit_range varying = varying_bits(r.keys, n);
    if (varying.width() == 0) return; // all keys are equal: already in order
    work.add(n);
    const bucket_plan plan = plan_bucket(varying, n);
    if (plan.split) {
        // about split_above / 8 records a bucket
        int split_bits = 1;
        while (split_bits < max_digit_bits && (n >> split_bits) > split_above / 8) ++split_bits;
        const int low = varying.top - split_bits;
        std::uint32_t next[1 << max_digit_bits] = {};
        pass_by_digit(r, scratch, n, low, split_bits, next, work);
        // next[b] is where bucket b ends
        std::uint32_t begin = 0;
        for (int b = 0; b < (1 << split_bits); ++b) {
            const int size = static_cast<int>(next[b] - begin);
            sort_bucket(r.at(static_cast<int>(begin)), scratch, size);
            begin = next[b];
            work.add(sort_work(size));
        }
        return;
    }
    const int bits = plan.bits;
    const int low = plan.low;
    if (!plan.two_passes()) {
        std::uint32_t next[1 << max_digit_bits];
        std::memset(next, 0, sizeof(std::uint32_t) << bits);
        pass_by_digit(r, scratch, n, low, bits, next, work);
    } else {
        const int low_bits = plan.low_bits();
        const int high_bits = plan.high_bits();
        const std::uint64_t low_mask = (UINT64_C(1) << low_bits) - 1;
        const std::uint64_t high_mask = (UINT64_C(1) << high_bits) - 1;
        std::uint32_t low_next[1 << max_digit_bits];
        std::uint32_t high_next[1 << max_digit_bits];
        std::memset(low_next, 0, sizeof(std::uint32_t) << low_bits);
        std::memset(high_next, 0, sizeof(std::uint32_t) << high_bits);
        for (pieces piece(n); piece.next();) {
            count_two_over(r.keys, piece.begin, piece.end, low, low_bits, low_mask, high_mask,
                           low_next, high_next);
        }
        work.add(n);
        counts_to_starts(low_next, 1 << low_bits);
        counts_to_starts(high_next, 1 << high_bits);
        distribute(r, scratch, n, low, low_mask, low_next);
        work.add(n);
        distribute(scratch, r, n, low + low_bits, high_mask, high_next);
        work.add(n);
    }
    if (low > varying.bottom && !finish_by_insertion(r, n)) finish_groups(r, scratch, n, low);
}

// ---- the finish by insertion -------------------------------------------------

namespace {

// Keys sorted on their bits from `low` up, and in input order among those
// that share them: an insertion sort finishes them, where they are few and
// in small groups. Gives up, leaving the keys sorted on those bits still,
// where a key would move more than insertion_move_limit places, and returns
// false: the key is then in a large group, and the groups are sorted one by
// one (finish_groups).
bool finish_by_insertion(records r, int n) {
    // A key in place costs a comparison, counted by the pieces; one that
    // moves costs its moves as well, and its step counts them.
    work_counter work;
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin > 0 ? piece.begin : 1;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = load_key(r.keys + i);
            if (load_key(r.keys + i - 1) <= key) continue;
            const int moves = insert_key(r, i, key);
            if (moves < 0) return false;
            work.add(moves);
        }
    }
    return true;
}

} // namespace

void finish_groups(records r, records scratch, int n, int low) {
    work_counter work;
    int begin = 0;
    while (begin < n) {
        const std::uint64_t prefix = load_key(r.keys + begin) >> low;
        int end = begin + 1;
        while (end < n && (load_key(r.keys + end) >> low) == prefix) ++end;
        sort_bucket(r.at(begin), scratch.at(begin), end - begin);
        work.add(sort_work(end - begin));
        begin = end;
    }
}

// ---- the keys turned back into abscissae -------------------------------------

void to_abscissae(const double* x, records out, int begin, int end) {
    for (pieces piece(end - begin); piece.next();) {
        to_abscissae_over(x, out, begin + piece.begin, begin + piece.end);
    }
}

// ---- the buckets handed out --------------------------------------------------

void sorting_in_order::hand_out(const double* x, records out,
                                std::unique_ptr<std::uint32_t[]> ends, int n_buckets,
                                records scratch, std::unique_ptr<scratch_arrays> own_scratch) {
    x_ = x;
    out_ = out;
    scratch_ = scratch;
    ends_ = std::move(ends);
    own_scratch_ = std::move(own_scratch);
    n_buckets_ = n_buckets;
    constexpr int digit_counters = 1 << bucket_plan::max_digit_bits;
    counters_.reset(new std::uint32_t[2 * digit_counters]);
    low_next_ = counters_.get();
    high_next_ = counters_.get() + digit_counters;
    bucket_index_ = 0;
    ready_ = 0;
    start_next_bucket();
}

void sorting_in_order::run_whole() {
    if (phase_ == phase::whole_sort) {
        sort_records(bucket_, scratch_, size_);
    } else if (phase_ == phase::groups) {
        finish_groups(bucket_, scratch_, size_, plan_.low);
    } else {
        return;
    }
    at_ = 0;
    phase_ = phase::abscissae;
}

void sorting_in_order::until(int place, work_counter& work) {
    while (ready_ < place) {
        if (streaming()) {
            // (a stretch may end by starting the next bucket, sorted whole
            // where it is short: counted for every stretch, which costs
            // only a few more chances where buckets are long)
            work.add(stream(interrupt_interval) + start_work);
        } else {
            run_whole();
            work.add(sort_work(size_));
        }
    }
    if (complete()) { // (the counters and the scratch are the sort's alone)
        ends_.reset();
        own_scratch_.reset();
        counters_.reset();
    }
}

} // namespace kestovane
