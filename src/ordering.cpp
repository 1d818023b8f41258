// Ordering of the observations by abscissa.
//
// Each abscissa is mapped to an unsigned 64-bit key whose order is the order
// of the abscissae, and the keys are sorted most significant digit first,
// carrying the observation's index and, for a weighted fit, its weight. The
// first pass reads the observations where they are, so no copy of them is
// made; later passes work bucket by bucket, within the cache. Keys live in
// double storage (the arrays that hold them hold abscissae afterwards) and are
// always moved as integers: a move through a floating-point register may
// quiet a key that has the bit pattern of a signalling NaN.
#include "ordering.h"
#include "interrupts.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kestovane {

namespace {

// The first i in [from, n) at which holds(i) fails, or n.
template <class Holds>
int first_failure(int from, int n, Holds holds) {
    int i = from;
    while (i < n) {
        const int piece_end = n - i > interrupt_interval ? i + interrupt_interval : n;
        while (i < piece_end && holds(i)) ++i;
        if (i < piece_end) return i;
        if (i < n) check_interrupt();
    }
    return n;
}

// The first i in [low, high) at which after(i) holds, where it fails and
// then holds across the range, by bisection; high if it never holds.
template <class After>
int first_after(int low, int high, After after) {
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (after(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

} // namespace

presorted find_presorted(const double* x, int n) {
    // stops at a descent or at a NaN
    const int i = first_failure(1, n, [x](int k) { return x[k - 1] <= x[k]; });
    if (i == n) return presorted::ascending;
    int first_nan = -1;
    if (std::isnan(x[i - 1])) {
        first_nan = i - 1; // only possible for i == 1
    } else if (std::isnan(x[i])) {
        first_nan = i;
    }
    if (first_nan >= 0) {
        const int end = first_failure(first_nan + 1, n, [x](int k) { return std::isnan(x[k]); });
        return end == n ? presorted::ascending : presorted::neither;
    }
    if (i > 1) return presorted::neither;
    const int end = first_failure(1, n, [x](int k) { return x[k - 1] > x[k]; });
    return end == n ? presorted::descending : presorted::neither;
}

namespace {

constexpr std::uint64_t sign_bit = UINT64_C(1) << 63;

// -0 and +0 share a key, and NaN and NA share the largest key.
inline std::uint64_t abscissa_key(double v) {
    if (std::isnan(v)) return UINT64_MAX;
    if (v == 0.0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // ~bits for a negative value, bits | sign_bit otherwise; by a mask, not a
    // branch, which data of both signs would mispredict half the time
    const std::uint64_t negative = 0 - (bits >> 63);
    return bits ^ (negative | sign_bit);
}

// Whether a key tells its abscissa to the bit: not for zeros (their sign is
// lost) nor NaN (its payload is lost).
inline bool key_is_exact(std::uint64_t key) {
    return key != sign_bit && key != UINT64_MAX;
}

inline double abscissa_of_key(std::uint64_t key) {
    // key ^ sign_bit where the sign bit is set (a positive value), ~key
    // otherwise, by a mask as in abscissa_key
    const std::uint64_t negative = (key >> 63) - 1;
    const std::uint64_t bits = key ^ (negative | sign_bit);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline std::uint64_t load_key(const double* slot) {
    std::uint64_t key;
    std::memcpy(&key, slot, sizeof key);
    return key;
}
inline void store_key(double* slot, std::uint64_t key) {
    std::memcpy(slot, &key, sizeof key);
}

// The bits in which keys differ, [bottom, top): every key has the same bits
// above and below.
struct bit_range {
    int top;
    int bottom;
    int width() const { return top - bottom; }
};

inline bit_range varying_range(std::uint64_t varying) {
    if (varying == 0) return bit_range{0, 0};
    int top = 64;
    while ((varying >> (top - 1)) == 0) --top;
    int bottom = 0;
    while (((varying >> bottom) & 1) == 0) ++bottom;
    return bit_range{top, bottom};
}

inline bit_range varying_range(const double* keys, int n) {
    const std::uint64_t first = load_key(keys);
    std::uint64_t varying = 0;
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) varying |= load_key(keys + i) ^ first;
    }
    return varying_range(varying);
}

// The keys, indices and (when `weighted`) weights of a run of observations,
// in three parallel arrays.
template <bool weighted>
struct run {
    double* keys;
    int* order;
    double* weights;

    run at(int k) const {
        return run{keys + k, order + k, weighted ? weights + k : nullptr};
    }
    void set(int k, std::uint64_t key, int index, double weight) const {
        store_key(keys + k, key);
        order[k] = index;
        if (weighted) weights[k] = weight;
    }
    // element `from` moved to place `to`
    void move(int to, int from) const {
        set(to, load_key(keys + from), order[from], weighted ? weights[from] : 0.0);
    }
    void copy_from(run from, int n) const {
        const std::size_t count = static_cast<std::size_t>(n);
        std::memcpy(keys, from.keys, sizeof(double) * count);
        std::memcpy(order, from.order, sizeof(int) * count);
        if (weighted) std::memcpy(weights, from.weights, sizeof(double) * count);
    }
};

constexpr int insertion_limit = 16;

// Stable insertion sort of a short run.
template <bool weighted>
void insertion_sort(run<weighted> r, int n) {
    for (int i = 1; i < n; ++i) {
        const std::uint64_t key = load_key(r.keys + i);
        const int index = r.order[i];
        const double weight = weighted ? r.weights[i] : 0.0;
        int j = i;
        for (; j > 0 && load_key(r.keys + j - 1) > key; --j) r.move(j, j - 1);
        r.set(j, key, index, weight);
    }
}

// Bucket starts from counts, in place: on return next[b] is where bucket b
// begins.
inline void counts_to_starts(std::uint32_t* next, int n_buckets) {
    std::uint32_t running = 0;
    for (int b = 0; b < n_buckets; ++b) {
        const std::uint32_t count = next[b];
        next[b] = running;
        running += count;
    }
}

// One stable counting pass: moves `from` into `to` by the digit
// (key >> low) & mask, whose bucket starts are in `next`. On return next[b]
// is where bucket b ends.
template <bool weighted>
void distribute(run<weighted> from, run<weighted> to, int n, int low,
                std::uint64_t mask, std::uint32_t* next) {
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = load_key(from.keys + i);
            const std::uint32_t position = next[(key >> low) & mask]++;
            store_key(to.keys + position, key);
            to.order[position] = from.order[i];
            if (weighted) to.weights[position] = from.weights[i];
        }
    }
}

template <bool weighted>
void sort_run(run<weighted> r, run<weighted> scratch, int n);

// Finishes a run sorted on its key bits from `low` up: keys that share those
// bits are sorted on the bits below, by insertion where they are few.
template <bool weighted>
void finish_groups(run<weighted> r, run<weighted> scratch, int n, int low) {
    int begin = 0;
    int checked = 0;
    while (begin < n) {
        if (begin - checked >= interrupt_interval) {
            check_interrupt();
            checked = begin;
        }
        const std::uint64_t prefix = load_key(r.keys + begin) >> low;
        int end = begin + 1;
        while (end < n && (load_key(r.keys + end) >> low) == prefix) ++end;
        const int size = end - begin;
        if (size > insertion_limit) {
            sort_run(r.at(begin), scratch.at(begin), size);
        } else if (size > 1) {
            insertion_sort(r.at(begin), size);
        }
        begin = end;
    }
}

// Stable sort, in place, of a run of n > insertion_limit observations, with
// `scratch` of the same length. The top bits in which the keys differ, about
// log2(n) + 5 of them so that few keys share them (or all of them, if they
// are not more), are sorted by one counting pass or, when they make more
// than a digit, by two passes least significant digit first (the run goes to
// scratch and back). Keys that share those bits but differ below them are
// then finished by finish_groups.
template <bool weighted>
void sort_run(run<weighted> r, run<weighted> scratch, int n) {
    constexpr int max_digit_bits = 12;
    const bit_range varying = varying_range(r.keys, n);
    if (varying.width() == 0) return; // all keys are equal: already in order
    int bits = 5;
    while ((2 << (bits - 5)) <= n && bits < 2 * max_digit_bits) ++bits;
    if (bits > varying.width()) bits = varying.width();
    const int low = varying.top - bits;
    if (bits <= max_digit_bits) {
        const std::uint64_t mask = (UINT64_C(1) << bits) - 1;
        std::uint32_t next[1 << max_digit_bits] = {};
        for (pieces piece(n); piece.next();) {
            const int begin = piece.begin;
            const int end = piece.end;
            for (int i = begin; i < end; ++i) ++next[(load_key(r.keys + i) >> low) & mask];
        }
        counts_to_starts(next, 1 << bits);
        distribute(r, scratch, n, low, mask, next);
        r.copy_from(scratch, n);
    } else {
        const int low_bits = bits / 2;
        const int high_bits = bits - low_bits;
        const std::uint64_t low_mask = (UINT64_C(1) << low_bits) - 1;
        const std::uint64_t high_mask = (UINT64_C(1) << high_bits) - 1;
        std::uint32_t low_next[1 << max_digit_bits] = {};
        std::uint32_t high_next[1 << max_digit_bits] = {};
        for (pieces piece(n); piece.next();) {
            const int begin = piece.begin;
            const int end = piece.end;
            for (int i = begin; i < end; ++i) {
                const std::uint64_t key = load_key(r.keys + i) >> low;
                ++low_next[key & low_mask];
                ++high_next[(key >> low_bits) & high_mask];
            }
        }
        counts_to_starts(low_next, 1 << low_bits);
        counts_to_starts(high_next, 1 << high_bits);
        distribute(r, scratch, n, low, low_mask, low_next);
        distribute(scratch, r, n, low + low_bits, high_mask, high_next);
    }
    if (low > varying.bottom) finish_groups(r, scratch, n, low);
}

// Keys, indices and weights in input order.
template <bool weighted>
void fill_in_input_order(const double* x, const double* w, int n, run<weighted> out) {
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            store_key(out.keys + i, abscissa_key(x[i]));
            out.order[i] = i;
            if (weighted) out.weights[i] = w[i];
        }
    }
}

// The sorted keys of places [begin, end) turned into their abscissae, in
// place; zeros and NaN, whose sign or payload the key does not keep, are
// read from x.
template <bool weighted>
void to_abscissae(const double* x, run<weighted> out, int begin, int end) {
    for (pieces piece(end - begin); piece.next();) {
        const int from = piece.begin;
        const int to = piece.end;
        for (int k = begin + from; k < begin + to; ++k) {
            const std::uint64_t key = load_key(out.keys + k);
            out.keys[k] = key_is_exact(key) ? abscissa_of_key(key) : x[out.order[k]];
        }
    }
}

// Scratch for sorting runs of up to `size` observations.
template <bool weighted>
class scratch_arrays {
public:
    explicit scratch_arrays(std::size_t size)
        : keys_(new double[size]), order_(new int[size]),
          weights_(weighted ? new double[size] : nullptr) {}
    run<weighted> get() const { return run<weighted>{keys_.get(), order_.get(), weights_.get()}; }
private:
    std::unique_ptr<double[]> keys_;
    std::unique_ptr<int[]> order_;
    std::unique_ptr<double[]> weights_;
};

// The whole sort for n > insertion_limit. Where n is large, the first pass
// computes the keys from x and distributes the observations straight into
// `out` by a 16-bit digit at the top of the bits in which the keys differ:
// sign and exponent bits usually take few values (most data span a few
// binades), so the buckets that fill are few and the distribution stays
// local. Each bucket is then sorted where it lies, with scratch of the
// largest bucket's size.
template <bool weighted>
void sort_long(const double* x, const double* w, int n, run<weighted> out) {
    constexpr int wide_bits = 16;
    constexpr int narrow_bits = 11;
    constexpr int max_active_buckets = 4096;
    if (n < (1 << wide_bits)) { // one run, within the cache
        fill_in_input_order(x, w, n, out);
        const scratch_arrays<weighted> scratch(static_cast<std::size_t>(n));
        sort_run(out, scratch.get(), n);
        to_abscissae(x, out, 0, n);
        return;
    }
    const std::uint64_t first = abscissa_key(x[0]);
    std::uint64_t differences = 0;
    // The first pass also counts the top 16 key bits, the digit wherever the
    // sign or the top exponent bit varies (data of both signs, or around 2).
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
        fill_in_input_order(x, w, n, out);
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
            const std::uint32_t position = next[(key >> low) & mask]++;
            store_key(out.keys + position, key);
            out.order[position] = i;
            if (weighted) out.weights[position] = w[i];
        }
    }
    if (low <= varying.bottom) { // the digit held every bit that varies
        to_abscissae(x, out, 0, n);
        return;
    }
    // next[b] is now where bucket b ends
    std::unique_ptr<scratch_arrays<weighted>> scratch;
    if (largest > static_cast<std::uint32_t>(insertion_limit)) {
        scratch.reset(new scratch_arrays<weighted>(largest));
    }
    std::uint32_t begin = 0;
    std::uint32_t checked = 0;
    for (int b = 0; b < n_buckets; ++b) {
        if (begin - checked >= static_cast<std::uint32_t>(interrupt_interval)) {
            check_interrupt();
            checked = begin;
        }
        const int size = static_cast<int>(next[b] - begin);
        const run<weighted> bucket = out.at(static_cast<int>(begin));
        if (size > insertion_limit) {
            sort_run(bucket, scratch->get(), size);
        } else if (size > 1) {
            insertion_sort(bucket, size);
        }
        // while the bucket is in the cache
        to_abscissae(x, out, static_cast<int>(begin), static_cast<int>(next[b]));
        begin = next[b];
    }
}

// Input that is almost in order: one long non-decreasing run with a few
// values displaced from it (values replaced, late arrivals, a short sorted
// batch appended). One pass splits the observations into the run, kept in
// `out` as abscissae, and the displaced values, kept as keys in `spare`; the
// displaced values are sorted and merged into the run from the back, by key
// and then by input index, which is the stable order. A descent is blamed on
// the value that came last unless dropping a few of the run's last values
// instead mends it (values displaced upwards). The displaced values are kept
// in input order, so that their own sort keeps ties in input order. Gives up,
// having written nothing that counts, as soon as more than about one value in
// eight is displaced: random input pays for a few thousand elements only.
// With n >= almost_in_order_minimum, 5 * side_capacity(n) + 2 doubles fit in
// the n of `spare`.
constexpr int displaced_slack = 8;
constexpr int pop_limit = 4;
inline int side_capacity(int n) { return n / 8 + displaced_slack + pop_limit; }
constexpr int almost_in_order_minimum = 256;

template <bool weighted>
bool sort_almost_in_order(const double* x, const double* w, int n, run<weighted> out,
                          double* spare) {
    const int capacity = side_capacity(n);
    const run<weighted> side{spare, reinterpret_cast<int*>(spare + 2 * capacity),
                             weighted ? spare + capacity : nullptr};
    const run<weighted> scratch{spare + 2 * capacity + capacity / 2 + 1,
                                reinterpret_cast<int*>(spare + 4 * capacity + capacity / 2 + 1),
                                weighted ? spare + 3 * capacity + capacity / 2 + 1 : nullptr};
    int kept = 0;      // the run: out[0 .. kept)
    int displaced = 0; // side[0 .. displaced), in input order
    // A displaced value that came before some already displaced goes among
    // them, in input order; the run's last values make way only where no
    // more than shift_limit of those have to move up.
    constexpr int shift_limit = 64;
    auto displace = [&](std::uint64_t key, int index, double weight) {
        int q = displaced;
        while (q > 0 && side.order[q - 1] > index) --q;
        for (int t = displaced; t > q; --t) side.move(t, t - 1);
        side.set(q, key, index, weight);
        ++displaced;
    };
    auto displaced_after = [&](int index) {
        int later = 0;
        while (later < displaced && later <= shift_limit &&
               side.order[displaced - 1 - later] > index) {
            ++later;
        }
        return later;
    };
    // At a descent, up to pop_limit of the run's last values make way when
    // that lets the new value follow the rest: they are the ones displaced
    // upwards.
    std::uint64_t top = 0; // the key of the run's last value
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = abscissa_key(x[i]);
            if (kept == 0 || key >= top) {
                out.set(kept, load_key(x + i), i, weighted ? w[i] : 0.0);
                ++kept;
                top = key;
                continue;
            }
            if (displaced >= (i >> 3) + displaced_slack) return false;
            int pop = 1;
            while (pop <= pop_limit && pop < kept &&
                   key < abscissa_key(out.keys[kept - pop - 1])) {
                ++pop;
            }
            if (pop <= pop_limit && pop <= kept &&
                displaced_after(out.order[kept - pop]) <= shift_limit) {
                for (int t = kept - pop; t < kept; ++t) {
                    displace(abscissa_key(out.keys[t]), out.order[t],
                             weighted ? out.weights[t] : 0.0);
                }
                kept -= pop;
                out.set(kept, load_key(x + i), i, weighted ? w[i] : 0.0);
                ++kept;
                top = key;
            } else {
                displace(key, i, weighted ? w[i] : 0.0);
            }
        }
    }
    // displaced values that are themselves in order (a sorted batch
    // appended) need no sort
    const bool side_sorted = first_failure(1, displaced, [side](int k) {
        return load_key(side.keys + k - 1) <= load_key(side.keys + k);
    }) >= displaced;
    if (!side_sorted && displaced > insertion_limit) {
        sort_run(side, scratch, displaced);
    } else if (!side_sorted) {
        insertion_sort(side, displaced);
    }
    // From the back: place k never holds a value of the run not yet merged.
    int i = kept - 1;
    int j = displaced - 1;
    int k = n - 1;
    int checked = k;
    while (j >= 0) {
        if (checked - k >= interrupt_interval) {
            check_interrupt();
            checked = k;
        }
        const std::uint64_t side_key = load_key(side.keys + j);
        const std::uint64_t run_key = i >= 0 ? abscissa_key(out.keys[i]) : 0;
        if (i >= 0 && (run_key > side_key ||
                       (run_key == side_key && out.order[i] > side.order[j]))) {
            out.move(k, i);
            --i;
        } else {
            const int index = side.order[j];
            out.keys[k] = key_is_exact(side_key) ? abscissa_of_key(side_key) : x[index];
            out.order[k] = index;
            if (weighted) out.weights[k] = side.weights[j];
            --j;
        }
        --k;
    }
    return true;
}

// Input made of a few sorted runs: batches appended one after another,
// sorted series concatenated. One pass finds where the runs begin (a descent
// begins a new one), and the runs are merged straight from x into `out`, by
// key and, among equal keys, from the earlier run: the stable order, since
// each run comes after the runs before it in the input. NaN and NA, whose
// key is the largest, can only end a run; they follow every number, run by
// run. Gives up, having written nothing, on finding one run more than
// max_runs: random input does within a few dozen values, a long run with
// displaced values within a few thousand. (Each place costs a look at every
// run's head, so more runs go to the full sort, which is then faster.)
constexpr int max_runs = 8;

template <bool weighted>
bool merge_runs(const double* x, const double* w, int n, run<weighted> out) {
    int run_begin[max_runs + 1];
    int runs = 1;
    run_begin[0] = 0;
    std::uint64_t previous = abscissa_key(x[0]);
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin > 0 ? piece.begin : 1;
        const int end = piece.end;
        for (int i = begin; i < end; ++i) {
            const std::uint64_t key = abscissa_key(x[i]);
            if (key < previous) {
                if (runs == max_runs) return false;
                run_begin[runs++] = i;
            }
            previous = key;
        }
    }
    run_begin[runs] = n;
    // The numbers of run r are [run_begin[r], number_end[r]); its keys do
    // not decrease, so its first NaN is found by bisection.
    int number_end[max_runs];
    int numbers = 0;
    for (int r = 0; r < runs; ++r) {
        number_end[r] = first_after(run_begin[r], run_begin[r + 1],
                                    [x](int i) { return std::isnan(x[i]); });
        numbers += number_end[r] - run_begin[r];
    }
    // Two runs often overlap in a short stretch only (a pair of values
    // swapped, a batch that goes on where the run left off but for its first
    // few values): the first run's numbers up to the second's first, and the
    // second's from the first's last on, are in place as they stand. (Each
    // stretch lies in its own run, so none is placed twice; they cover every
    // number where the first run ends in NaN below the second.)
    int front_done = 0;
    int back_done = 0;
    if (runs == 2 && number_end[0] > run_begin[0] && number_end[1] > run_begin[1]) {
        const std::uint64_t second_first = abscissa_key(x[run_begin[1]]);
        const std::uint64_t first_last = abscissa_key(x[number_end[0] - 1]);
        const int front_end = first_after(run_begin[0], number_end[0], [=](int i) {
            return abscissa_key(x[i]) > second_first;
        });
        const int back_begin = first_after(run_begin[1], number_end[1], [=](int i) {
            return abscissa_key(x[i]) >= first_last;
        });
        front_done = front_end - run_begin[0];
        back_done = number_end[1] - back_begin;
        auto copy_as_it_stands = [&](int place, int from, int count) {
            for (pieces piece(count); piece.next();) {
                for (int k = piece.begin; k < piece.end; ++k) {
                    const int i = from + k;
                    out.set(place + k, load_key(x + i), i, weighted ? w[i] : 0.0);
                }
            }
        };
        copy_as_it_stands(0, run_begin[0], front_done);
        copy_as_it_stands(numbers - back_done, back_begin, back_done);
    }
    // The rest is placed from both ends at once, two chains of dependent
    // loads instead of one: the smallest remaining head goes to the front,
    // the earliest run's of equal ones, and the largest remaining tail to the
    // back, the latest run's of equal ones; so the two sides meet in the
    // stable order. A run that a side has used up reads as the largest key
    // at the front and as 0 at the back, keys that no number has (a NaN's
    // is the largest, and 0 would be a NaN's too), so it is not chosen while
    // that side has places to fill. Each step fills two places, so the
    // chance to interrupt comes every half interval.
    std::uint64_t head_key[max_runs];
    std::uint64_t tail_key[max_runs];
    int head[max_runs];
    int tail[max_runs];
    for (int r = 0; r < runs; ++r) {
        head[r] = run_begin[r] + (r == 0 ? front_done : 0);
        tail[r] = number_end[r] - 1 - (r == 1 ? back_done : 0);
        const bool any = head[r] <= tail[r];
        head_key[r] = any ? abscissa_key(x[head[r]]) : UINT64_MAX;
        tail_key[r] = any ? abscissa_key(x[tail[r]]) : 0;
    }
    const int middle_places = numbers - front_done - back_done;
    const int front_places = middle_places - middle_places / 2;
    const int back_places = middle_places / 2;
    const int last_place = numbers - back_done - 1;
    int checked = 0;
    for (int k = 0; k < front_places; ++k) {
        if (k - checked >= interrupt_interval / 2) {
            check_interrupt();
            checked = k;
        }
        int first = 0;
        std::uint64_t first_key = head_key[0];
        for (int r = 1; r < runs; ++r) {
            if (head_key[r] < first_key) {
                first = r;
                first_key = head_key[r];
            }
        }
        const int i = head[first]++;
        out.set(front_done + k, load_key(x + i), i, weighted ? w[i] : 0.0);
        head_key[first] = head[first] < number_end[first] ? abscissa_key(x[head[first]])
                                                          : UINT64_MAX;
        if (k >= back_places) continue;
        int last = 0;
        std::uint64_t last_key = tail_key[0];
        for (int r = 1; r < runs; ++r) {
            if (tail_key[r] >= last_key) {
                last = r;
                last_key = tail_key[r];
            }
        }
        const int j = tail[last]--;
        out.set(last_place - k, load_key(x + j), j, weighted ? w[j] : 0.0);
        tail_key[last] = tail[last] >= run_begin[last] ? abscissa_key(x[tail[last]]) : 0;
    }
    // then the NaN and NA, run by run
    int r = 0;
    int i = number_end[0];
    for (pieces piece(n - numbers); piece.next();) {
        const int begin = numbers + piece.begin;
        const int end = numbers + piece.end;
        for (int k = begin; k < end; ++k) {
            while (i == run_begin[r + 1]) i = number_end[++r];
            out.set(k, load_key(x + i), i, weighted ? w[i] : 0.0);
            ++i;
        }
    }
    return true;
}

template <bool weighted>
void sort_observations_as(const double* x, const double* w, int n, int* order,
                          double* xs, double* ws, double* spare) {
    const run<weighted> out{xs, order, ws};
    if (n >= almost_in_order_minimum &&
        (merge_runs(x, w, n, out) || (spare && sort_almost_in_order(x, w, n, out, spare)))) {
        return;
    }
    if (n > insertion_limit) {
        sort_long(x, w, n, out);
    } else {
        fill_in_input_order(x, w, n, out);
        insertion_sort(out, n);
        to_abscissae(x, out, 0, n);
    }
}

} // namespace

void sort_observations(const double* x, const double* w, int n, int* order,
                       double* xs, double* ws, double* spare) {
    if (w) {
        sort_observations_as<true>(x, w, n, order, xs, ws, spare);
    } else {
        sort_observations_as<false>(x, w, n, order, xs, ws, spare);
    }
}

} // namespace kestovane
