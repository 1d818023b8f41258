// The buckets of the radix sort's first pass, finished one at a time and in
// order by a small state machine, so that a caller can run the finishing a
// few keys at a time beside work of its own (the forward sweep of the solve
// by blocks, whose chain of dependent operations leaves most of the
// processor idle), and the steps that the sort of a bucket shares with that
// state machine, each over a stretch of keys. Plain C++.
//
// A bucket's finishing is the sort of records (ordering_radix.cpp) taken
// apart into its passes: the bits that vary, the counts of one or two
// digits, the distribution through scratch and back, the finish by
// insertion, the keys turned back into abscissae. Each pass is a loop of
// equal steps over the bucket's keys, which the state machine runs a stretch
// at a time; the same steps in the same order give the same records as the
// whole sort. The parts that are no such loop (a bucket long enough to be
// split again, or whose insertion finish gives up) run whole, and only where
// R may have its chance to interrupt.
#ifndef KESTOVANE_ORDERING_BUCKETS_H
#define KESTOVANE_ORDERING_BUCKETS_H

#include "interrupts.h"
#include "ordering_radix.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace kestovane {

// ---- the steps over a stretch of keys ----------------------------------------

// varying, or'ed with every key's XOR with first, over keys [begin, end).
KESTOVANE_INLINE_STEP std::uint64_t varying_over(const double* keys, int begin, int end,
                                                 std::uint64_t first, std::uint64_t varying) {
    for (int i = begin; i < end; ++i) varying |= load_key(keys + i) ^ first;
    return varying;
}

// Adds to counts[d] the number of keys of [begin, end) whose digit
// (key >> low) & mask is d.
KESTOVANE_INLINE_STEP void count_over(const double* keys, int begin, int end, int low,
                                      std::uint64_t mask, std::uint32_t* counts) {
    for (int i = begin; i < end; ++i) ++counts[(load_key(keys + i) >> low) & mask];
}

// The counts of two digits at once: the low_bits from low up, and the bits
// above them.
KESTOVANE_INLINE_STEP void count_two_over(const double* keys, int begin, int end, int low,
                                          int low_bits, std::uint64_t low_mask,
                                          std::uint64_t high_mask, std::uint32_t* low_counts,
                                          std::uint32_t* high_counts) {
    for (int i = begin; i < end; ++i) {
        const std::uint64_t key = load_key(keys + i) >> low;
        ++low_counts[key & low_mask];
        ++high_counts[(key >> low_bits) & high_mask];
    }
}

// Records [begin, end) of `from` moved into `to` by the digit
// (key >> low) & mask, whose next places are in `next`.
KESTOVANE_INLINE_STEP void distribute_over(records from, records to, int begin, int end,
                                           int low, std::uint64_t mask, std::uint32_t* next) {
    for (int i = begin; i < end; ++i) {
        const std::uint64_t key = load_key(from.keys + i);
        const std::uint32_t position = next[(key >> low) & mask]++;
        store_key(to.keys + position, key);
        to.order[position] = from.order[i];
    }
}

KESTOVANE_INLINE_STEP void copy_over(records to, records from, int begin, int end) {
    for (int i = begin; i < end; ++i) to.move_from(i, from);
}

// Key i, below the key before it, inserted among the keys before it, which
// are in order, moving at most insertion_move_limit places: returns the
// places moved plus one, or -1 where it would move further (it is then left
// among the keys that share its digits, which stay sorted on those bits).
// (The callers test whether the key moves at all: most do not.)
constexpr int insertion_move_limit = 16;
KESTOVANE_INLINE_STEP int insert_key(records r, int i, std::uint64_t key) {
    const int index = r.order[i];
    int j = i;
    for (; j > 0 && load_key(r.keys + j - 1) > key; --j) {
        if (i - j == insertion_move_limit) {
            r.set(j, key, index);
            return -1;
        }
        r.move(j, j - 1);
    }
    r.set(j, key, index);
    return i - j + 1;
}

// Bucket starts from counts, in place: on return next[b] is where bucket b
// begins.
KESTOVANE_INLINE_STEP void counts_to_starts(std::uint32_t* next, int n_buckets) {
    std::uint32_t running = 0;
    for (int b = 0; b < n_buckets; ++b) {
        const std::uint32_t count = next[b];
        next[b] = running;
        running += count;
    }
}

// Stable insertion sort of a few records by key.
KESTOVANE_INLINE_STEP void insertion_sort(records r, int n) {
    for (int i = 1; i < n; ++i) {
        const std::uint64_t key = load_key(r.keys + i);
        const int index = r.order[i];
        int j = i;
        for (; j > 0 && load_key(r.keys + j - 1) > key; --j) r.move(j, j - 1);
        r.set(j, key, index);
    }
}

// Key i kept in place where the key before it is not above it (0), else
// inserted (insert_key).
KESTOVANE_INLINE_STEP int insert_key_or_keep(records r, int i) {
    const std::uint64_t key = load_key(r.keys + i);
    if (load_key(r.keys + i - 1) <= key) return 0;
    return insert_key(r, i, key);
}

// The keys of places [begin, end) turned into their abscissae, in place.
KESTOVANE_INLINE_STEP void to_abscissae_over(const double* x, records out, int begin, int end) {
    for (int k = begin; k < end; ++k) {
        const std::uint64_t key = load_key(out.keys + k);
        out.keys[k] = key_is_exact(key) ? abscissa_of_key(key) : x[out.order[k]];
    }
}

// ---- the plan of a bucket's sort ---------------------------------------------

// A bucket's counting passes sort the top `bits` bits in which its keys
// differ, from `low` up: one pass of up to max_digit_bits, or two, the lower
// half first. A bucket longer than split_above whose keys differ in more than
// a digit is split by its top digit first (`split`).
struct bucket_plan {
    static constexpr int max_digit_bits = 11;
    static constexpr int split_above = 1 << 17;
    bool split;
    int bits;
    int low;
    bool two_passes() const { return bits > max_digit_bits; }
    int low_bits() const { return bits / 2; }
    int high_bits() const { return bits - bits / 2; }
};

// For n > insertion_limit keys whose varying bits are not empty: about
// log2(n) + 5 bits, so that few keys share them, or all of them.
KESTOVANE_INLINE_STEP bucket_plan plan_bucket(bit_range varying, int n) {
    constexpr int max_digit_bits = bucket_plan::max_digit_bits;
    constexpr int extra_bits = 5;
    if (n > bucket_plan::split_above && varying.width() > max_digit_bits) {
        return bucket_plan{true, 0, 0};
    }
    int bits = extra_bits;
    while ((1 << (bits - extra_bits)) < n && bits < 2 * max_digit_bits) ++bits;
    // Where exponent bits (52 and up) vary, the keys crowd into the few
    // values they take (most data span a few binades, and a binade's values
    // share the top bits of the digit), so groups that share the digit are
    // large: where there are two passes anyway, they take all the bits they
    // can, for a few more counters (at most four a key; below that, the
    // counters cost more than the groups).
    if (bits > max_digit_bits && varying.top > 52 && n >= (1 << 10)) {
        bits = 2 * max_digit_bits;
    }
    if (bits > varying.width()) bits = varying.width();
    return bucket_plan{false, bits, varying.top - bits};
}

// Scratch for sorting up to `size` records.
class scratch_arrays {
public:
    explicit scratch_arrays(std::size_t size) : keys_(new double[size]), order_(new int[size]) {}
    records get() const { return records{keys_.get(), order_.get()}; }

private:
    std::unique_ptr<double[]> keys_;
    std::unique_ptr<int[]> order_;
};

// ---- the hand-out ------------------------------------------------------------

// The sort of n observations whose places [0, ready()) are final (the order
// and the abscissae to the bit, as sort_observations() gives them); the rest
// come bucket by bucket, in order, as the sort is stepped. A sort done at
// once is ready() == n from the start.
class sorting_in_order {
public:
    // Elements of work one step() does at most.
    static constexpr int step_budget = 8;

    explicit sorting_in_order(int n) : n_(n), ready_(n) {}
    sorting_in_order(const sorting_in_order&) = delete;
    sorting_in_order& operator=(const sorting_in_order&) = delete;

    int ready() const { return ready_; }
    bool complete() const { return ready_ == n_; }

    // A few keys of the current pass, with no chance for R to interrupt: a
    // part that would give one waits for until(). One stretch, not a loop to
    // fill the budget across the turn to the next pass: the step stays a
    // short stretch of code beside the caller's. Inlined into the caller's
    // loop, where a call would make it save its registers.
    KESTOVANE_INLINE_STEP void step() {
        if (streaming()) stream(step_budget);
    }

    // Steps until places [0, place) are final (place <= n), with R's chance
    // every interval of work: of its own, or counted on with the caller's.
    void until(int place, work_counter& work);
    void until(int place) {
        work_counter work;
        until(place, work);
    }
    void finish() { until(n_); }

    // Buckets started so far. A short bucket is sorted whole as it is
    // started (up to insertion_limit keys, by insertion), work that no
    // stretch counts and that far exceeds a step's budget, so a caller that
    // counts the work of its steps adds start_work for each bucket started.
    // (Counted here, not as the bucket starts: a count kept beside the
    // insertion slows the sort measurably.)
    int buckets_started() const { return bucket_index_; }
    static constexpr int start_work = sort_work(insertion_limit);

    // The buckets of a first pass, handed over: records `out` of the n
    // observations x, bucket b ending at ends[b] (n_buckets of them), sorted
    // within each bucket on the key bits below `low`; scratch for the
    // largest bucket (own_scratch where it is the sort's own).
    void hand_out(const double* x, records out, std::unique_ptr<std::uint32_t[]> ends,
                  int n_buckets, records scratch, std::unique_ptr<scratch_arrays> own_scratch);

private:
    enum class phase {
        varying,
        count_one,
        count_two,
        distribute_one,
        copy_back,
        distribute_low,
        distribute_high,
        insertion,
        abscissae,
        whole_sort, // a bucket to split, sorted in one go
        groups,     // groups the insertion gave up on, sorted in one go
        complete
    };

    bool streaming() const { return phase_ < phase::whole_sort; }

    // Up to `budget` elements of the current pass over the bucket (at least
    // one unit where the pass is over, for the turn to the next); returns
    // the work done.
    KESTOVANE_INLINE_STEP int stream(int budget) {
        const int end = size_ - at_ > budget ? at_ + budget : size_;
        switch (phase_) {
        case phase::varying:
            varying_ = varying_over(bucket_.keys, at_, end, first_, varying_);
            break;
        case phase::count_one:
            count_over(bucket_.keys, at_, end, plan_.low, low_mask_, low_next_);
            break;
        case phase::count_two:
            count_two_over(bucket_.keys, at_, end, plan_.low, plan_.low_bits(), low_mask_,
                           high_mask_, low_next_, high_next_);
            break;
        case phase::distribute_one:
        case phase::distribute_low:
            distribute_over(bucket_, scratch_, at_, end, plan_.low, low_mask_, low_next_);
            break;
        case phase::distribute_high:
            distribute_over(scratch_, bucket_, at_, end, plan_.low + plan_.low_bits(), high_mask_,
                            high_next_);
            break;
        case phase::copy_back:
            copy_over(bucket_, scratch_, at_, end);
            break;
        case phase::insertion:
            return insert_stretch(end);
        case phase::abscissae:
            to_abscissae_over(x_, bucket_, at_, end);
            break;
        default:
            break;
        }
        const int done = end - at_;
        at_ = end;
        if (KESTOVANE_RARELY(at_ == size_)) turn();
        return done > 0 ? done : 1;
    }

    // The finish by insertion over keys [at_, end), the first key excluded.
    KESTOVANE_INLINE_STEP int insert_stretch(int end) {
        int work = end - at_;
        for (int i = at_ > 0 ? at_ : 1; i < end; ++i) {
            const int moves = insert_key_or_keep(bucket_, i);
            if (moves < 0) {
                phase_ = phase::groups;
                return work > 0 ? work : 1;
            }
            work += moves;
        }
        at_ = end;
        if (KESTOVANE_RARELY(at_ == size_)) turn();
        return work > 0 ? work : 1;
    }

    // The pass after the one just over.
    // (inlined with the rest: a call in the caller's loop, however rare,
    // would keep its registers in memory throughout)
    void turn();
    // The next bucket that is not empty, from its first pass (or complete).
    void start_next_bucket();
    // n counters zeroed, with a zero the compiler cannot see, so that the
    // loop is not made a call of memset
    void clear(std::uint32_t* counters, int n) const {
        for (int b = 0; b < n; ++b) counters[b] = blank_;
    }
    // The parts that run whole: where R may have its chance.
    void run_whole();

    const double* x_ = nullptr;
    records out_{nullptr, nullptr};
    records scratch_{nullptr, nullptr};
    std::unique_ptr<std::uint32_t[]> ends_;
    std::unique_ptr<scratch_arrays> own_scratch_;
    int n_;
    int ready_;
    int n_buckets_ = 0;
    int bucket_index_ = 0;
    phase phase_ = phase::complete;
    // the bucket being finished, its size, the place of the pass in it
    records bucket_{nullptr, nullptr};
    int begin_ = 0;
    int size_ = 0;
    int at_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t varying_ = 0;
    bit_range varying_bits_{0, 0};
    bucket_plan plan_{false, 0, 0};
    std::uint64_t low_mask_ = 0;
    std::uint64_t high_mask_ = 0;
    std::uint32_t blank_ = 0;
    // the counters of a bucket's one or two digits, allocated with the
    // buckets (a sort done at once needs none)
    std::unique_ptr<std::uint32_t[]> counters_;
    std::uint32_t* low_next_ = nullptr;
    std::uint32_t* high_next_ = nullptr;
};

KESTOVANE_INLINE_STEP void sorting_in_order::start_next_bucket() {
    for (;;) {
        if (bucket_index_ == n_buckets_) {
            phase_ = phase::complete;
            ready_ = n_;
            return;
        }
        begin_ = ready_;
        const int end = static_cast<int>(ends_[bucket_index_++]);
        size_ = end - begin_;
        if (size_ == 0) continue;
        bucket_ = out_.at(begin_);
        at_ = 0;
        if (size_ > insertion_limit) {
            first_ = load_key(bucket_.keys);
            varying_ = 0;
            phase_ = phase::varying;
            return;
        }
        if (size_ > 1) insertion_sort(bucket_, size_);
        phase_ = phase::abscissae;
        return;
    }
}

KESTOVANE_INLINE_STEP void sorting_in_order::turn() {
    at_ = 0;
    switch (phase_) {
    case phase::varying:
        varying_bits_ = varying_range(varying_);
        if (varying_bits_.width() == 0) { // all keys equal: in order already
            phase_ = phase::abscissae;
            return;
        }
        plan_ = plan_bucket(varying_bits_, size_);
        if (plan_.split) {
            phase_ = phase::whole_sort;
        } else if (plan_.two_passes()) {
            low_mask_ = (UINT64_C(1) << plan_.low_bits()) - 1;
            high_mask_ = (UINT64_C(1) << plan_.high_bits()) - 1;
            clear(low_next_, 1 << plan_.low_bits());
            clear(high_next_, 1 << plan_.high_bits());
            phase_ = phase::count_two;
        } else {
            low_mask_ = (UINT64_C(1) << plan_.bits) - 1;
            clear(low_next_, 1 << plan_.bits);
            phase_ = phase::count_one;
        }
        return;
    case phase::count_one:
        counts_to_starts(low_next_, 1 << plan_.bits);
        phase_ = phase::distribute_one;
        return;
    case phase::count_two:
        counts_to_starts(low_next_, 1 << plan_.low_bits());
        counts_to_starts(high_next_, 1 << plan_.high_bits());
        phase_ = phase::distribute_low;
        return;
    case phase::distribute_one:
        phase_ = phase::copy_back;
        return;
    case phase::distribute_low:
        phase_ = phase::distribute_high;
        return;
    case phase::copy_back:
    case phase::distribute_high:
        phase_ = plan_.low > varying_bits_.bottom ? phase::insertion : phase::abscissae;
        return;
    case phase::insertion:
        phase_ = phase::abscissae;
        return;
    case phase::abscissae:
        ready_ = begin_ + size_;
        start_next_bucket();
        return;
    default:
        return;
    }
}

} // namespace kestovane

#endif
