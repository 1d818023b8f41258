// The adaptive paths of the ordering: input close enough to sorted that the
// order already in it is cheaper to use than a full sort. Each looks at the
// input first and gives up, having written nothing that counts, as soon as
// the input is not of its kind. In the order sort_observations() tries them:
// a few sorted runs (merge_runs), then one long run with a few values
// displaced (sort_almost_in_order).
#include "ordering_adaptive.h"
#include "interrupts.h"
#include "ordering_buckets.h"
#include "ordering_radix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestovane {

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
namespace {
constexpr int max_runs = 8;
} // namespace

bool merge_runs(const double* x, int n, records out) {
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
        number_end[r] = static_cast<int>(
            std::partition_point(x + run_begin[r], x + run_begin[r + 1],
                                 [](double v) { return !std::isnan(v); }) -
            x);
        numbers += number_end[r] - run_begin[r];
    }
    // Two runs often overlap in a short stretch only (a pair of values
    // swapped, a batch that goes on where the run left off but for its first
    // few values): the first run's numbers up to the second's first, and the
    // second's from the first's last on, are in place as they stand. (Each
    // stretch lies in its own run, so none is placed twice; where every
    // number of the first run lies at or below the second's first, the two
    // stretches cover every number. The stretches hold the smallest and the
    // largest keys, so the heads and tails below meet them last and are
    // bounded by the runs' own ends.)
    int front_done = 0;
    int back_done = 0;
    if (runs == 2 && number_end[0] > run_begin[0] && number_end[1] > run_begin[1]) {
        const std::uint64_t second_first = abscissa_key(x[run_begin[1]]);
        const std::uint64_t first_last = abscissa_key(x[number_end[0] - 1]);
        const int front_end = static_cast<int>(
            std::partition_point(x + run_begin[0], x + number_end[0],
                                 [=](double v) { return abscissa_key(v) <= second_first; }) -
            x);
        const int back_begin = static_cast<int>(
            std::partition_point(x + run_begin[1], x + number_end[1],
                                 [=](double v) { return abscissa_key(v) < first_last; }) -
            x);
        front_done = front_end - run_begin[0];
        back_done = number_end[1] - back_begin;
        auto copy_as_it_stands = [&](int place, int from, int count) {
            for (pieces piece(count); piece.next();) {
                for (int k = piece.begin; k < piece.end; ++k) {
                    const int i = from + k;
                    out.set(place + k, load_key(x + i), i);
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
    // that side has places to fill.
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
    const int back_places = middle_places / 2;
    const int last_place = numbers - back_done - 1;
    // Step k fills the front's place k and, but for the last step of an odd
    // count, the back's: the pieces count places, two a step (they begin at
    // even places, interrupt_interval being even).
    for (pieces piece(middle_places); piece.next();) {
        const int first_step = piece.begin / 2;
        const int steps_end = first_step + (piece.end - piece.begin + 1) / 2;
        for (int k = first_step; k < steps_end; ++k) {
            int first = 0;
            std::uint64_t first_key = head_key[0];
            for (int r = 1; r < runs; ++r) {
                if (head_key[r] < first_key) {
                    first = r;
                    first_key = head_key[r];
                }
            }
            const int i = head[first]++;
            out.set(front_done + k, load_key(x + i), i);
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
            out.set(last_place - k, load_key(x + j), j);
            tail_key[last] = tail[last] >= run_begin[last] ? abscissa_key(x[tail[last]]) : 0;
        }
    }
    // then the NaN and NA, run by run
    int r = 0;
    int i = number_end[0];
    for (pieces piece(n - numbers); piece.next();) {
        const int begin = numbers + piece.begin;
        const int end = numbers + piece.end;
        for (int k = begin; k < end; ++k) {
            while (i == run_begin[r + 1]) i = number_end[++r];
            out.set(k, load_key(x + i), i);
            ++i;
        }
    }
    return true;
}

// Input that is almost in order: one long non-decreasing run with a few
// values displaced from it (values replaced, late arrivals, a short sorted
// batch appended). One pass splits the observations into the run, kept in
// `out` as abscissae, and the displaced values, kept as keys in `spare`; the
// displaced values are sorted and merged into the run from the back, by key
// and then by input index, which is the stable order. A descent is blamed on
// the value that came last unless dropping a few of the run's last values
// instead mends it (values displaced upwards). The displaced values are kept
// in input order, so that their own sort keeps ties in input order. Gives up
// as soon as more than about one value in eight is displaced: random input
// pays for a few thousand elements only. The displaced values and the
// scratch of their sort, (8 + 4) * 2 bytes each, fit in the 8 * n bytes of
// `spare` with room to spare.
namespace {
constexpr int displaced_slack = 8;
constexpr int pop_limit = 4;
inline int side_capacity(int n) { return n / 8 + displaced_slack + pop_limit; }
} // namespace

bool sort_almost_in_order(const double* x, int n, records out, double* spare) {
    const int capacity = side_capacity(n);
    const int order_doubles = capacity / 2 + 1;
    const records side{spare, reinterpret_cast<int*>(spare + capacity)};
    double* scratch_keys = spare + capacity + order_doubles;
    const records scratch{scratch_keys, reinterpret_cast<int*>(scratch_keys + capacity)};
    int kept = 0;      // the run: out[0 .. kept)
    int displaced = 0; // side[0 .. displaced), in input order
    // A displaced value that came before some already displaced goes among
    // them, in input order; the run's last values make way only where no
    // more than shift_limit of those have to move up. Those moves, and the
    // look at the displaced values that decides them, are work of the step
    // as each input value is: where the run's last value is refused again
    // and again, they are most of it.
    constexpr int shift_limit = 64;
    work_counter work;
    auto displace = [&](std::uint64_t key, int index) {
        int q = displaced;
        while (q > 0 && side.order[q - 1] > index) --q;
        for (int t = displaced; t > q; --t) side.move(t, t - 1);
        side.set(q, key, index);
        work.add(displaced - q);
        ++displaced;
    };
    auto displaced_after = [&](int index) {
        int later = 0;
        while (later < displaced && later <= shift_limit &&
               side.order[displaced - 1 - later] > index) {
            ++later;
        }
        work.add(later);
        return later;
    };
    // At a descent, up to pop_limit of the run's last values make way when
    // that lets the new value follow the rest: they are the ones displaced
    // upwards.
    std::uint64_t top = 0; // the key of the run's last value
    for (int i = 0; i < n; ++i) {
        work.add(1);
        const std::uint64_t key = abscissa_key(x[i]);
        if (kept == 0 || key >= top) {
            out.set(kept, load_key(x + i), i);
            ++kept;
            top = key;
            continue;
        }
        if (displaced >= (i >> 3) + displaced_slack) return false;
        // (kept > 0 here, and pop grows only while below it)
        int pop = 1;
        while (pop <= pop_limit && pop < kept && key < abscissa_key(out.keys[kept - pop - 1])) {
            ++pop;
        }
        if (pop <= pop_limit && displaced_after(out.order[kept - pop]) <= shift_limit) {
            for (int t = kept - pop; t < kept; ++t) {
                displace(abscissa_key(out.keys[t]), out.order[t]);
            }
            kept -= pop;
            out.set(kept, load_key(x + i), i);
            ++kept;
            top = key;
        } else {
            displace(key, i);
        }
    }
    // displaced values that are themselves in order (a sorted batch
    // appended) need no sort
    const bool side_sorted = first_failure(1, displaced, [side](int k) {
        return load_key(side.keys + k - 1) <= load_key(side.keys + k);
    }) >= displaced;
    if (!side_sorted) {
        if (displaced > insertion_limit) {
            sort_records(side, scratch, displaced);
        } else {
            insertion_sort(side, displaced);
        }
        work.add(sort_work(displaced));
    }
    // From the back: place k never holds a value of the run not yet merged.
    int i = kept - 1;
    int j = displaced - 1;
    for (pieces_downward piece(n); j >= 0 && piece.next();) {
        for (int k = piece.end - 1; k >= piece.begin && j >= 0; --k) {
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
                --j;
            }
        }
    }
    return true;
}

} // namespace kestovane
