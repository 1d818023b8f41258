// Property check of the ordering (src/ordering.cpp and the strategies it
// chooses among) against an independent reference: std::stable_sort of the
// indices, NaN last, otherwise by `<` (so -0 ties with +0). Inputs are
// generated deterministically and chosen by the paths the sort takes: short
// runs sorted by insertion, one or two counting passes, the long sort's first
// digit counted at the top or lower down and narrowed when many values fill
// it, its buckets split again where long, finished by insertion or group by
// group where groups are long, the early returns where no bit is left to
// sort, and the adaptive paths for input almost in order.
//
//   g++ -std=gnu++17 -O2 -Isrc tools/ordering_check.cpp src/ordering*.cpp
//   ./a.out [-v]
//
// Prints the first failures with their case and ends with the line
// "ordering: P passed, F failed" (one check per case); exits non-zero on any
// failure. -v lists every case with its time.
#include "ordering.h"
#include "ordering_radix.h"
#include "interrupts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
long interrupt_checks = 0;
}

// The package checks for R's interrupts here; the driver only counts.
void kestovane::check_interrupt() { ++interrupt_checks; }

namespace {

using u64 = std::uint64_t;
using values = std::vector<double>;

u64 bits_of(double v) {
    u64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
double of_bits(u64 b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

constexpr u64 sign_bit = UINT64_C(1) << 63;
constexpr int interval = kestovane::interrupt_interval;

// NaN as R and the hardware make them: R's NaN, the x86 default NaN (sign
// set), R's NA (payload 1954, a signalling pattern) and NA after arithmetic
// has quieted it, other signalling and negative payloads.
const u64 nan_patterns[] = {
    UINT64_C(0x7FF8000000000000), UINT64_C(0xFFF8000000000000),
    UINT64_C(0x7FF00000000007A2), UINT64_C(0x7FF80000000007A2),
    UINT64_C(0xFFF00000000007A2), UINT64_C(0x7FF0000000000001),
    UINT64_C(0xFFFFFFFFFFFFFFFF), UINT64_C(0x7FFFFFFFFFFFFFFF),
    UINT64_C(0x7FF4000000000123)};
constexpr int n_nan_patterns = sizeof nan_patterns / sizeof nan_patterns[0];

// Portable draws: the standard distributions differ between libraries, and
// a case must be the same input everywhere.
struct random_source {
    std::mt19937_64 engine;
    explicit random_source(u64 seed) : engine(seed) {}
    u64 bits() { return engine(); }
    u64 below(u64 m) { return m ? engine() % m : 0; }
    double unit() { return static_cast<double>(engine() >> 11) * 0x1p-53; }
    bool chance(double p) { return unit() < p; }
    double nan() { return of_bits(nan_patterns[below(n_nan_patterns)]); }
    template <class T>
    void shuffle(std::vector<T>& v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
    }
};

// The order every result is checked against.
bool before(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

void sort_values(values& x, std::size_t from, std::size_t to) {
    std::stable_sort(x.begin() + from, x.begin() + to, before);
}
void sort_values(values& x) { sort_values(x, 0, x.size()); }

// ---- values ------------------------------------------------------------------

// A double from its fields; sign: +1, -1, or 0 for either at random.
double compose(random_source& r, int sign, u64 biased_exponent, u64 mantissa) {
    const bool negative = sign < 0 || (sign == 0 && (r.bits() & 1));
    return of_bits((negative ? sign_bit : 0) | (biased_exponent << 52) |
                   (mantissa & ((UINT64_C(1) << 52) - 1)));
}

// Values over the binades [e_lo, e_hi] (biased exponents), with the top
// `mantissa_bits` of the mantissa random and the rest zero.
std::function<values(random_source&, int)> binades(int sign, int e_lo, int e_hi,
                                                   int mantissa_bits = 52) {
    return [=](random_source& r, int n) {
        values x(n);
        const u64 keep = mantissa_bits == 0 ? 0 : ~UINT64_C(0) << (64 - mantissa_bits);
        for (auto& v : x) {
            const u64 e = static_cast<u64>(e_lo) + r.below(static_cast<u64>(e_hi - e_lo + 1));
            v = compose(r, sign, e, (r.bits() & keep) >> 12);
        }
        return x;
    };
}

// `span` binades around 1 (a span of two or more crosses 2, where the top
// exponent bit changes).
std::function<values(random_source&, int)> span(int sign, int binade_count) {
    const int lo = std::max(1, 1023 - binade_count / 2);
    return binades(sign, lo, std::min(2046, lo + binade_count - 1));
}

// n draws from k distinct values of another family.
std::function<values(random_source&, int)> distinct(int k,
                                                    std::function<values(random_source&, int)> of) {
    return [=](random_source& r, int n) {
        const values pool = of(r, k);
        values x(n);
        for (auto& v : x) v = pool[r.below(pool.size())];
        return x;
    };
}

// A base plus k ulps (k below `count`): keys that share all but a few bits.
std::function<values(random_source&, int)> ulps(double base, u64 count) {
    return [=](random_source& r, int n) {
        values x(n);
        const u64 b = bits_of(base);
        for (auto& v : x) v = of_bits(b + r.below(count));
        return x;
    };
}

// Consecutive doubles both sides of a value: the runs of keys meet at an
// exponent boundary (2), or across the sign at zero.
std::function<values(random_source&, int)> around(double middle, u64 count) {
    return [=](random_source& r, int n) {
        values x(n);
        for (auto& v : x) {
            const u64 steps = r.below(count);
            const bool down = r.bits() & 1;
            if (middle == 0.0) {
                v = of_bits((down ? sign_bit : 0) | steps);
            } else {
                v = of_bits(down ? bits_of(middle) - steps : bits_of(middle) + steps);
            }
        }
        return x;
    };
}

std::function<values(random_source&, int)> integers(double lo, double hi) {
    return [=](random_source& r, int n) {
        values x(n);
        const u64 count = static_cast<u64>(hi - lo) + 1;
        for (auto& v : x) v = lo + static_cast<double>(r.below(count));
        return x;
    };
}

std::function<values(random_source&, int)> pick(values pool) {
    return [=](random_source& r, int n) {
        values x(n);
        for (auto& v : x) v = pool[r.below(pool.size())];
        return x;
    };
}

// Any 64-bit pattern: every finite double, infinities, NaN of every payload.
values any_bits(random_source& r, int n) {
    values x(n);
    for (auto& v : x) v = of_bits(r.bits());
    return x;
}

// Subnormals; `snan_keys` keeps to the negative ones in (-2^-1022, -2^-1023],
// whose keys have the bit pattern of a signalling NaN.
std::function<values(random_source&, int)> subnormals(int sign, bool snan_keys = false) {
    return [=](random_source& r, int n) {
        values x(n);
        for (auto& v : x) {
            u64 m = r.bits() >> 12;
            if (snan_keys) m |= UINT64_C(1) << 51;
            if (m == 0) m = 1;
            v = compose(r, snan_keys ? -1 : sign, 0, m);
        }
        return x;
    };
}

// Values whose top 16 key bits take `digits` values (256 binades crossing 2,
// times 16 four-bit mantissa prefixes), dealt in turn, with random bits below:
// 4096 digits is the most the long sort keeps 16 bits for.
std::function<values(random_source&, int)> top_digits(int digits) {
    return [=](random_source& r, int n) {
        values x(n);
        for (int i = 0; i < n; ++i) {
            const int d = i % digits;
            const u64 e = static_cast<u64>(1023 - 128 + d / 16);
            const u64 prefix = static_cast<u64>(d % 16) << 48;
            x[i] = compose(r, 1, e, prefix | (r.bits() >> 16));
        }
        r.shuffle(x);
        return x;
    };
}

// Integers 2^17 + 32 a + b (a < 4096, b < 2): keys that differ in 17 bits,
// the top 16 of which take 4096 values, so that the first pass keeps its
// whole digit and leaves one bit below it to sort.
values one_bit_below_the_digit(random_source& r, int n) {
    values x(n);
    for (auto& v : x) v = 131072.0 + 32.0 * static_cast<double>(r.below(4096)) +
                          static_cast<double>(r.below(2));
    return x;
}

// One far value, a bulk in [1, 1 + 1/16), a cluster of consecutive doubles
// and many copies of one value: the bulk shares the top 16 key bits and fills
// one bucket of the first pass, which the bucket's sort leaves in groups to
// finish, one of them long.
values outlier_and_bulk(random_source& r, int n) {
    values x = binades(1, 1023, 1023)(r, n);
    for (auto& v : x) v = of_bits(bits_of(v) & ~(UINT64_C(0xF) << 48));
    x[0] = 1e300;
    const u64 cluster = bits_of(x[1]);
    for (int i = 2; i < std::min(n, 60); ++i) x[i] = of_bits(cluster + r.below(200));
    for (int i = 60; i < std::min(n, 160); ++i) x[i] = x[1];
    r.shuffle(x);
    return x;
}

// A bulk in [1, 1 + 2^-30) with one value at 1 + 2^-10 and one far away:
// the bulk and the near value share the first pass's digit, and the near
// value alone takes the top bits of the bucket's split, so that the bulk
// stays in one long part that is split again lower down.
values bulk_under_a_near_value(random_source& r, int n) {
    values x(n);
    for (auto& v : x) v = of_bits(bits_of(1.0) | (r.bits() >> 42));
    x[0] = 1e300;
    x[1] = 1.0 + 0x1p-10;
    r.shuffle(x);
    return x;
}

// Values in buckets of the long sort's first digit whose edges fall at
// chosen places of the sorted output: bucket b takes the values of one sign,
// binade and top mantissa nibble (the 16 top key bits), random only in
// mantissa bits 2 .. 31, far below the digit. Its size is a multiple of
// `unit` (1024, the rows of the solve's blocks; 4096; 2^16), some moved by 1
// to 3, so that later edges fall just off the unit; with `specials`, some
// buckets hold zeros of both signs, subnormals, infinities or NaN instead,
// and come where their keys put them (-Inf first, NaN last). Whatever n
// leaves over goes to one last bucket.
std::function<values(random_source&, int)> aligned_buckets(int unit, bool specials) {
    return [=](random_source& r, int n) {
        values x;
        x.reserve(static_cast<std::size_t>(n));
        int bucket = 0;
        while (static_cast<int>(x.size()) < n) {
            int size = unit * static_cast<int>(1 + r.below(3));
            if (r.chance(0.3)) size += static_cast<int>(r.below(7)) - 3;
            size = std::min(size, n - static_cast<int>(x.size()));
            const u64 id = r.below(8192);
            const int sign = (id & 1) ? -1 : 1;
            const u64 e = 1023 - 128 + ((id >> 1) >> 4);
            const u64 nibble = ((id >> 1) & 15) << 48;
            const int kind = specials ? static_cast<int>(r.below(9)) : 0;
            for (int i = 0; i < size; ++i) {
                double v = 0.0;
                switch (kind) {
                case 1: v = (r.bits() & 1) ? -0.0 : 0.0; break;
                case 2: v = compose(r, 0, 0, r.bits() >> 24); break;
                case 3: v = std::numeric_limits<double>::infinity(); break;
                case 4: v = -std::numeric_limits<double>::infinity(); break;
                case 5: v = r.nan(); break;
                default: v = compose(r, sign, e, nibble | ((r.bits() >> 34) << 2)); break;
                }
                x.push_back(v);
            }
            ++bucket;
        }
        r.shuffle(x);
        return x;
    };
}

// `buckets` buckets of the first digit (as in aligned_buckets) of one key
// each, n / buckets copies of it: at 4096 buckets the digit keeps its 16
// bits, at 4097 it narrows to 11; each bucket needs no sort of its own.
std::function<values(random_source&, int)> one_key_buckets(int buckets) {
    return [=](random_source& r, int n) {
        values pool(static_cast<std::size_t>(buckets));
        for (int b = 0; b < buckets; ++b) {
            pool[b] = compose(r, (b & 1) ? -1 : 1, 1023 - 128 + ((b >> 1) >> 4),
                              ((static_cast<u64>(b >> 1) & 15) << 48) | (r.bits() >> 30));
        }
        values x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) x[i] = pool[i % buckets];
        r.shuffle(x);
        return x;
    };
}

// One bucket of 2n/3 + `extra` values (random below the digit) and the rest
// spread: at 2n/3 its records (12 bytes each) just fit in the result's n
// doubles, the buckets' scratch; one more and the sort takes scratch of its
// own.
std::function<values(random_source&, int)> bulk_of_two_thirds(int extra) {
    return [=](random_source& r, int n) {
        values x(static_cast<std::size_t>(n));
        const int bulk = std::min(n, static_cast<int>(2LL * n / 3) + extra);
        for (int i = 0; i < n; ++i) {
            x[i] = i < bulk ? compose(r, 1, 1023, (r.bits() >> 34) << 2)
                            : compose(r, 0, 1020 + r.below(8), r.bits() >> 12);
        }
        r.shuffle(x);
        return x;
    };
}

const values special_values = {
    0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    of_bits(UINT64_C(0x000FFFFFFFFFFFFF)), of_bits(UINT64_C(0x800FFFFFFFFFFFFF)),
    of_bits(UINT64_C(0x8008000000000000)), of_bits(UINT64_C(0x8008000000000001)),
    of_bits(nan_patterns[0]), of_bits(nan_patterns[2]), of_bits(nan_patterns[1])};

struct family {
    const char* name;
    std::function<values(random_source&, int)> make;
};

const std::vector<family>& families() {
    static const std::vector<family> all = {
        {"few binades, both signs", binades(0, 1020, 1026)},
        {"one binade", span(1, 1)},
        {"8 binades across 2", span(1, 8)},
        {"300 binades, positive", span(1, 300)},
        {"300 binades, negative", span(-1, 300)},
        {"300 binades, both signs", span(0, 300)},
        {"2000 binades, positive", span(1, 2000)},
        {"2000 binades, both signs", span(0, 2000)},
        {"p-values down to 1e-300", binades(1, 1023 - 997, 1022)},
        {"negative p-values", binades(-1, 1023 - 997, 1022)},
        {"any bit pattern", any_bits},
        {"2 distinct", distinct(2, binades(0, 1020, 1026))},
        {"5 distinct", distinct(5, binades(0, 1020, 1026))},
        {"100 distinct, one binade", distinct(100, span(1, 1))},
        {"5000 distinct", distinct(5000, binades(0, 1020, 1026))},
        {"5000 distinct over 300 binades", distinct(5000, span(1, 300))},
        {"1 + k ulp, k < 16", ulps(1.0, 16)},
        {"1 + k ulp, k < 1000", ulps(1.0, 1000)},
        {"1 + k ulp, k < 2^16", ulps(1.0, UINT64_C(1) << 16)},
        {"1 + k ulp, k < 2^20", ulps(1.0, UINT64_C(1) << 20)},
        {"-3 - k ulp, k < 2^16", ulps(-3.0, UINT64_C(1) << 16)},
        {"0.1 + k ulp, k < 5000", ulps(0.1, 5000)},
        {"consecutive doubles around 2", around(2.0, 3000)},
        {"consecutive doubles around 0", around(0.0, 3000)},
        {"integers in [-10, 10]", integers(-10, 10)},
        {"integers in [2, 1000]", integers(2, 1000)},
        {"integers in [0, 2^20]", integers(0, 1 << 20)},
        {"integers in [-2^31, 2^31]", integers(-2147483648.0, 2147483648.0)},
        {"integers in [0, 2^53]", integers(0, 9007199254740992.0)},
        {"zeros of both signs", pick({0.0, -0.0})},
        {"zeros and ones", pick({0.0, -0.0, 1.0, -1.0, -0.0})},
        {"subnormals, both signs", subnormals(0)},
        {"subnormals, positive", subnormals(1)},
        {"negative subnormals with signalling-NaN keys", subnormals(-1, true)},
        {"special values", pick(special_values)},
        {"4-bit mantissas across 2", binades(1, 1019, 1026, 4)},
        {"outlier and bulk", outlier_and_bulk},
        {"bulk under a near value", bulk_under_a_near_value},
        {"4096 top digits", top_digits(4096)},
        {"4097 top digits", top_digits(4097)},
        {"4096 top digits, one bit below", one_bit_below_the_digit},
        {"buckets of 1024 rows", aligned_buckets(1024, false)},
        {"buckets of 4096 places", aligned_buckets(4096, false)},
        {"buckets of 2^16", aligned_buckets(1 << 16, false)},
        {"buckets of 1024 rows, special values", aligned_buckets(1024, true)},
        {"buckets of 4096 places, special values", aligned_buckets(4096, true)},
        {"4096 buckets of one key", one_key_buckets(4096)},
        {"4097 buckets of one key", one_key_buckets(4097)},
        {"bulk of two thirds", bulk_of_two_thirds(0)},
        {"bulk of two thirds and one", bulk_of_two_thirds(1)},
    };
    return all;
}

const family& family_named(const std::string& name) {
    for (const auto& f : families()) {
        if (name == f.name) return f;
    }
    std::fprintf(stderr, "no family %s\n", name.c_str());
    std::exit(2);
}

// ---- NaN and NA --------------------------------------------------------------

using modifier = std::function<void(random_source&, values&)>;

struct named_modifier {
    const char* name;
    modifier apply;
};

const std::vector<named_modifier>& nan_placements() {
    static const std::vector<named_modifier> all = {
        {"no NaN", [](random_source&, values&) {}},
        {"NaN first", [](random_source& r, values& x) { x.front() = r.nan(); }},
        {"NaN last", [](random_source& r, values& x) { x.back() = r.nan(); }},
        {"NaN first and last", [](random_source& r, values& x) {
             x.front() = r.nan();
             x.back() = r.nan();
         }},
        {"a run of NaN", [](random_source& r, values& x) {
             const std::size_t length = x.size() / 8 + 1;
             const std::size_t at = r.below(x.size() - length + 1);
             for (std::size_t i = at; i < at + length; ++i) x[i] = r.nan();
         }},
        {"scattered NaN", [](random_source& r, values& x) {
             for (auto& v : x) {
                 if (r.chance(0.05)) v = r.nan();
             }
         }},
        {"all NaN", [](random_source& r, values& x) {
             for (auto& v : x) v = r.nan();
         }},
    };
    return all;
}

// ---- shapes --------------------------------------------------------------------

// Rises strictly: each value that does not exceed the one before becomes the
// next double up, NaN dropped first (the length is kept by repeating).
void make_strictly_increasing(values& x) {
    values finite;
    for (double v : x) {
        if (!std::isnan(v)) finite.push_back(v);
    }
    if (finite.empty()) finite.push_back(0.0);
    std::sort(finite.begin(), finite.end(), before);
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = finite[i % finite.size()];
        if (i > 0 && !(v > x[i - 1])) {
            v = std::nextafter(x[i - 1], std::numeric_limits<double>::infinity());
        }
        x[i] = v;
    }
}

// Moves x[from] to position `to`, the rest keeping their order.
void move_value(values& x, std::size_t from, std::size_t to) {
    const double v = x[from];
    x.erase(x.begin() + static_cast<long>(from));
    x.insert(x.begin() + static_cast<long>(to), v);
}

// Sorted, then `count` places given values drawn from the input as it was.
void replace_some(random_source& r, values& x, std::size_t count) {
    const values pool = x;
    sort_values(x);
    for (std::size_t k = 0; k < count; ++k) x[r.below(x.size())] = pool[r.below(pool.size())];
}

// A sorted run followed by a shorter sorted one of x.size() / parts values.
void sorted_with_appended(values& x, std::size_t parts) {
    const std::size_t split = x.size() - x.size() / parts;
    sort_values(x, 0, split);
    sort_values(x, split, x.size());
}

// `count` sorted runs of (about) equal length.
void equal_sorted_runs(values& x, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        sort_values(x, x.size() * k / count, x.size() * (k + 1) / count);
    }
}

const std::vector<named_modifier>& shapes() {
    static const std::vector<named_modifier> all = {
        {"as drawn", [](random_source&, values&) {}},
        {"sorted", [](random_source&, values& x) { sort_values(x); }},
        {"reversed", [](random_source&, values& x) {
             sort_values(x);
             std::reverse(x.begin(), x.end());
         }},
        {"sorted, a few replaced",
         [](random_source& r, values& x) { replace_some(r, x, x.size() / 1000 + 2); }},
        {"sorted, displaced at the start", [](random_source& r, values& x) {
             sort_values(x);
             move_value(x, x.size() / 2 + r.below((x.size() + 1) / 2), 0);
         }},
        {"sorted, displaced at the end", [](random_source& r, values& x) {
             sort_values(x);
             move_value(x, r.below((x.size() + 1) / 2), x.size() - 1);
         }},
        {"sorted, a shorter sorted one appended",
         [](random_source&, values& x) { sorted_with_appended(x, 5); }},
        // what the split of input almost in order must tell apart: values
        // displaced downwards, upwards (two in a row, rising), late arrivals,
        // and a batch appended over the run's whole range
        {"sorted, 5 % replaced",
         [](random_source& r, values& x) { replace_some(r, x, x.size() / 20 + 1); }},
        {"sorted, rising pairs displaced upwards", [](random_source& r, values& x) {
             sort_values(x);
             for (std::size_t k = 0; k < x.size() / 500 + 1 && x.size() > 2; ++k) {
                 const std::size_t at = r.below(x.size() - 2);
                 x[at] = x[x.size() - 2];
                 x[at + 1] = x[x.size() - 1];
             }
         }},
        {"sorted, late arrivals", [](random_source& r, values& x) {
             sort_values(x);
             for (std::size_t k = 0; k < x.size() / 100 + 1 && x.size() > 30; ++k) {
                 const std::size_t from = r.below(x.size() - 30);
                 move_value(x, from, from + 1 + r.below(29));
             }
         }},
        {"sorted, a tenth appended",
         [](random_source&, values& x) { sorted_with_appended(x, 10); }},
        {"8 sorted runs", [](random_source& r, values& x) {
             std::vector<std::size_t> cuts = {0, x.size()};
             for (int k = 0; k < 7; ++k) cuts.push_back(r.below(x.size() + 1));
             std::sort(cuts.begin(), cuts.end());
             for (std::size_t k = 0; k + 1 < cuts.size(); ++k) sort_values(x, cuts[k], cuts[k + 1]);
         }},
        // the merge of a few sorted runs: at most 8 of them, ties across
        // runs (the same run three times), one too many, two runs that
        // overlap in a short stretch only
        {"8 sorted runs of equal length",
         [](random_source&, values& x) { equal_sorted_runs(x, 8); }},
        {"9 sorted runs of equal length",
         [](random_source&, values& x) { equal_sorted_runs(x, 9); }},
        {"16 sorted runs of equal length",
         [](random_source&, values& x) { equal_sorted_runs(x, 16); }},
        {"sorted, one pair swapped", [](random_source& r, values& x) {
             sort_values(x);
             if (x.size() < 2) return;
             const std::size_t at = r.below(x.size() - 1);
             std::swap(x[at], x[at + 1]);
         }},
        {"sorted, a stretch moved up", [](random_source& r, values& x) {
             sort_values(x);
             const std::size_t length = x.size() / 50 + 1;
             if (x.size() < 2 * length) return;
             const std::size_t at = r.below(x.size() - 2 * length);
             std::rotate(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + length),
                         x.begin() + static_cast<long>(at + 2 * length));
         }},
        {"one sorted run three times", [](random_source&, values& x) {
             const std::size_t third = x.size() / 3;
             if (third == 0) return;
             sort_values(x, 0, third);
             for (std::size_t i = third; i < x.size(); ++i) x[i] = x[i % third];
         }},
        {"sorted halves interleaved", [](random_source&, values& x) {
             const std::size_t half = x.size() / 2;
             sort_values(x, 0, half);
             sort_values(x, half, x.size());
             values y;
             for (std::size_t i = 0; i < x.size() - half; ++i) {
                 if (i < half) y.push_back(x[i]);
                 y.push_back(x[half + i]);
             }
             x = y;
         }},
        {"sorted runs of 2^16", [](random_source&, values& x) {
             for (std::size_t at = 0; at < x.size(); at += interval) {
                 sort_values(x, at, std::min(x.size(), at + interval));
             }
         }},
        {"sorted runs of 2^16 - 1 and 2^16 + 1", [](random_source&, values& x) {
             std::size_t at = 0;
             for (int k = 0; at < x.size(); ++k) {
                 const std::size_t length = k % 2 ? interval + 1 : interval - 1;
                 sort_values(x, at, std::min(x.size(), at + length));
                 at += length;
             }
         }},
        {"strictly decreasing", [](random_source&, values& x) {
             make_strictly_increasing(x);
             std::reverse(x.begin(), x.end());
         }},
        {"strictly decreasing but one tie", [](random_source& r, values& x) {
             make_strictly_increasing(x);
             std::reverse(x.begin(), x.end());
             const std::size_t at = r.below(x.size() - 1);
             x[at + 1] = x[at];
         }},
    };
    return all;
}

const named_modifier& named(const std::vector<named_modifier>& list, const std::string& name) {
    for (const auto& m : list) {
        if (name == m.name) return m;
    }
    std::fprintf(stderr, "no modifier %s\n", name.c_str());
    std::exit(2);
}

// ---- checks ----------------------------------------------------------------

const char* presorted_name(kestovane::presorted p) {
    switch (p) {
    case kestovane::presorted::ascending: return "ascending";
    case kestovane::presorted::descending: return "descending";
    default: return "neither";
    }
}

kestovane::presorted expected_presorted(const values& x) {
    bool ascending = true;
    bool decreasing = true;
    for (std::size_t k = 1; k < x.size(); ++k) {
        if (before(x[k], x[k - 1])) ascending = false;
        if (!(x[k - 1] > x[k])) decreasing = false;
    }
    if (ascending) return kestovane::presorted::ascending;
    return decreasing ? kestovane::presorted::descending : kestovane::presorted::neither;
}

std::string hex(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(bits_of(v)));
    return text;
}

// The sort of x against the reference order; an empty string when they
// agree. At least `least_checks` interrupt checks must come in between.
std::string compare_sort(const values& x, const std::vector<int>& expected,
                         long least_checks = -1) {
    const int n = static_cast<int>(x.size());
    // filled with what no correct result holds, so that unwritten places show
    std::vector<int> order(x.size(), -1);
    values xs(x.size(), of_bits(UINT64_C(0x7FF0DEADBEEF0001)));
    // the spare memory, exactly n doubles, so that a sanitizer sees any use
    // beyond it
    values spare(x.size(), of_bits(UINT64_C(0x7FF0DEADBEEF0003)));
    const long checks_before = interrupt_checks;
    kestovane::sort_observations(x.data(), n, order.data(), xs.data(), spare.data());
    const long checks = interrupt_checks - checks_before;
    char text[512];
    for (int k = 0; k < n; ++k) {
        const int i = expected[k];
        if (order[k] != i) {
            std::snprintf(text, sizeof text, "order[%d] = %d, expected %d (x = %s, got x = %s)",
                          k, order[k], i, hex(x[i]).c_str(),
                          order[k] >= 0 && order[k] < n ? hex(x[order[k]]).c_str() : "none");
            return text;
        }
        if (bits_of(xs[k]) != bits_of(x[i])) {
            std::snprintf(text, sizeof text, "xs[%d] = %s, expected %s", k, hex(xs[k]).c_str(),
                          hex(x[i]).c_str());
            return text;
        }
    }
    // Each pass over the observations lets R in between pieces.
    const long least = least_checks >= 0 ? least_checks : (n - 1) / interval;
    if (checks < least) {
        std::snprintf(text, sizeof text, "%ld interrupt checks, expected at least %ld", checks,
                      least);
        return text;
    }
    return "";
}

std::vector<int> reference_order(const values& x) {
    // values beside their indices, which keeps the sort within the cache
    struct observation {
        double x;
        int index;
    };
    std::vector<observation> observations(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) observations[i] = {x[i], static_cast<int>(i)};
    std::stable_sort(observations.begin(), observations.end(),
                     [](const observation& a, const observation& b) { return before(a.x, b.x); });
    std::vector<int> order(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) order[k] = observations[k].index;
    return order;
}

// The sort handed out in order (start_sort_observations, then steps): the
// places handed out must be final when they are (the reference's order and
// abscissae, and unchanged by the steps after), handed out from the front in
// growing stretches to the end, and no step may give R its chance, which
// only until() does. Stepped as the solve steps it: step() while it makes
// progress, until() one place further where it waits for a part that runs
// whole.
std::string compare_stepped(const values& x, const std::vector<int>& expected) {
    const int n = static_cast<int>(x.size());
    std::vector<int> order(x.size(), -1);
    values xs(x.size(), of_bits(UINT64_C(0x7FF0DEADBEEF0001)));
    values spare(x.size(), of_bits(UINT64_C(0x7FF0DEADBEEF0003)));
    kestovane::sorting_in_order sort(n);
    kestovane::start_sort_observations(x.data(), n, order.data(), xs.data(), spare.data(), sort);
    char text[512];
    auto check_places = [&](int begin, int end, const char* when) -> std::string {
        for (int k = begin; k < end; ++k) {
            const int i = expected[k];
            if (order[k] != i || bits_of(xs[k]) != bits_of(x[i])) {
                std::snprintf(text, sizeof text,
                              "%s: place %d has order %d and x = %s, expected %d and %s", when,
                              k, order[k], hex(xs[k]).c_str(), i, hex(x[i]).c_str());
                return text;
            }
        }
        return "";
    };
    int ready = sort.ready();
    if (ready < 0 || ready > n) return "ready() out of range at the start";
    std::string failure = check_places(0, ready, "at the start");
    long steps_without_progress = 0;
    while (failure.empty() && !sort.complete()) {
        const long checks_before = interrupt_checks;
        sort.step();
        if (interrupt_checks != checks_before) return "a step gave R its chance to interrupt";
        if (sort.ready() == ready && ++steps_without_progress > 4 * n + 64) {
            sort.until(ready + 1 < n ? ready + 1 : n);
            if (sort.ready() <= ready) return "until() handed out no place";
        }
        if (sort.ready() < ready) return "ready() went down";
        if (sort.ready() > ready) {
            steps_without_progress = 0;
            failure = check_places(ready, sort.ready(), "when handed out");
            ready = sort.ready();
        }
    }
    if (failure.empty() && ready != n) return "complete before every place was handed out";
    if (failure.empty()) failure = check_places(0, n, "at the end");
    return failure;
}

// Every check of one input; an empty string when all pass.
std::string check_input(const values& x) {
    const kestovane::presorted found =
        kestovane::find_presorted(x.data(), static_cast<int>(x.size()));
    const kestovane::presorted expected = expected_presorted(x);
    if (found != expected) {
        return std::string("find_presorted: ") + presorted_name(found) + ", expected " +
               presorted_name(expected);
    }
    return compare_sort(x, reference_order(x));
}

constexpr int failures_shown = 10;

struct tally {
    int passed = 0;
    int failed = 0;
    bool verbose = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void show_failure(const tally& t, const std::string& description, const std::string& failure) {
    if (t.failed < failures_shown) {
        std::printf("FAILED: %s\n  %s\n", description.c_str(), failure.c_str());
    }
}

// Runs one check, where fork() exists in a child process: a sort that writes
// past its output may crash, and the case is then counted and named like any
// other failure while the rest still run.
void run_check(tally& t, const std::string& description, const std::function<std::string()>& check) {
    const auto start = std::chrono::steady_clock::now();
    bool passed = false;
#if defined(__unix__) || defined(__APPLE__)
    constexpr int shown_status = 3; // the child has printed its failure
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (t.failed >= failures_shown) {
            // past the failures shown, no sanitizer report either
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
        }
        const std::string failure = check();
        if (!failure.empty()) show_failure(t, description, failure);
        std::fflush(stdout);
        std::exit(failure.empty() ? 0 : shown_status);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::perror("fork");
        std::exit(2);
    }
    passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) {
        show_failure(t, description, "ended by signal " + std::to_string(WTERMSIG(status)));
    } else if (!passed && WEXITSTATUS(status) != shown_status) {
        // a sanitizer's report, on stderr
        show_failure(t, description, "exited with status " + std::to_string(WEXITSTATUS(status)));
    }
#else
    const std::string failure = check();
    passed = failure.empty();
    if (!passed) show_failure(t, description, failure);
#endif
    ++(passed ? t.passed : t.failed);
    if (t.verbose) std::printf("%8.3f s  %s\n", seconds_since(start), description.c_str());
}

// One generated case: values of a family, NaN placed, then shaped (or shaped,
// then NaN placed, where `nan_after`); `stepped` checks the sort handed out
// in order instead of the whole sort.
void run_case(tally& t, const std::string& family_name, int n, const std::string& nan,
              const std::string& shape, bool nan_after = false, bool stepped = false) {
    static u64 case_number = 0;
    const u64 seed = UINT64_C(0x6B657374) + case_number++;
    char description[256];
    std::snprintf(description, sizeof description, "%sn = %d, %s, %s, %s%s (seed %llu)",
                  stepped ? "stepped: " : "", n, family_name.c_str(), nan.c_str(),
                  shape.c_str(), nan_after ? " (NaN placed after)" : "",
                  static_cast<unsigned long long>(seed));
    run_check(t, description, [&] {
        random_source r(seed);
        values x = family_named(family_name).make(r, n);
        if (!nan_after) named(nan_placements(), nan).apply(r, x);
        named(shapes(), shape).apply(r, x);
        if (nan_after) named(nan_placements(), nan).apply(r, x);
        return stepped ? compare_stepped(x, reference_order(x)) : check_input(x);
    });
}

// Every sequence of `length` values over a small alphabet with ties, both
// zeros, NaN and NA: insertion sort's every comparison, exhaustively.
void run_exhaustive(tally& t, int length) {
    const std::string description = "every sequence of length " + std::to_string(length) +
                                    " over -1, -0, 0, 1, NaN, NA";
    run_check(t, description, [length] {
        const values alphabet = {-1.0, -0.0, 0.0, 1.0, of_bits(nan_patterns[0]),
                                 of_bits(nan_patterns[2])};
        std::vector<int> digit(length, 0);
        values x(length);
        for (;;) {
            for (int i = 0; i < length; ++i) x[i] = alphabet[digit[i]];
            std::string failure = check_input(x);
            if (!failure.empty()) {
                failure += " for x =";
                for (double v : x) failure += " " + hex(v);
                return failure;
            }
            int i = 0;
            while (i < length && ++digit[i] == static_cast<int>(alphabet.size())) digit[i++] = 0;
            if (i == length) return std::string();
        }
    });
}

void run_fixed(tally& t, const std::string& description, values x) {
    run_check(t, description, [&x] { return check_input(x); });
}

// A tie that the split of input almost in order must keep in input order
// across its side list: a value displaced at once (five larger ones above an
// equal value of the run), then that older equal value popped off the run
// by later descents, so that it joins the side list after the younger one.
// Variants: a second young tie, one more tie displaced at the end, and the
// tie as -0 against 0.
values popped_tie(int n, int variant) {
    values x;
    const double base = variant == 2 ? -1000.0 : 0.0;
    for (int i = 0; i < 100; ++i) x.push_back(base + i);
    const double old_tie = variant == 2 ? 0.0 : 200.0;
    const double young_tie = variant == 2 ? -0.0 : 200.0;
    x.push_back(old_tie);
    for (int k = 1; k <= 5; ++k) x.push_back(old_tie + k);
    x.push_back(young_tie);
    if (variant == 3) x.push_back(young_tie);
    x.push_back(old_tie + 2.5);
    x.push_back(old_tie - 0.5);
    double v = old_tie + 1000;
    while (static_cast<int>(x.size()) < n) x.push_back(v += 1.0);
    if (variant == 1) x.back() = 200.0;
    return x;
}

// Input almost in order whose split keeps refusing to let the run's last
// value make way: a long run, five large values, 65 values below them all
// (each displaced at once, and each a new run, so that the merge of a few
// runs gives up), then values between the fourth and the fifth large value.
// For each of those, making way would move the last value behind more than
// 64 later displaced values, which takes a look at 65 of them: the split
// does about 66 steps of work per value there, and must let R interrupt
// after each interval of steps, not of values.
void run_refused_top(tally& t) {
    const int n = 8 * interval;
    const std::string description = "n = " + std::to_string(n) +
                                    ", the run's last value refused again and again";
    run_check(t, description, [] {
        values x;
        const int run_length = n - n / 8 + 100;
        for (int i = 0; i < run_length; ++i) x.push_back(i);
        for (int k = 1; k <= 5; ++k) x.push_back(1e6 + k);
        for (int k = 0; k < 65; ++k) x.push_back(-1.0 - k);
        while (static_cast<int>(x.size()) < n) x.push_back(1e6 + 4.5);
        const int refused = n - run_length - 70;
        return compare_sort(x, reference_order(x), 65L * refused / interval);
    });
}

// The most buckets of insertion_limit keys the first pass leaves (4096 top
// digits, each bucket's keys differing only below the digit), each bucket's
// keys in decreasing order in the input: each bucket's insertion sort makes
// about 2000 moves, for 64 keys. The buckets must count at least as their
// sorts cost (sort_work), so that R gets its chance as often between
// buckets as within a pass.
void run_small_buckets_reversed(tally& t) {
    constexpr int buckets = 4096;
    constexpr int per_bucket = kestovane::insertion_limit;
    const std::string description = std::to_string(buckets) + " buckets of " +
                                    std::to_string(per_bucket) +
                                    " keys, each in decreasing order";
    run_check(t, description, [] {
        values x;
        for (int j = per_bucket - 1; j >= 0; --j) {
            for (int b = 0; b < buckets; ++b) {
                // b scattered over the digit, so that the distribution is not in order
                const int digit = (b * 2654435761u) % buckets;
                x.push_back(1.0 + std::ldexp(static_cast<double>(digit), -12) +
                            std::ldexp(static_cast<double>(j), -40));
            }
        }
        const long least = static_cast<long>(buckets) * kestovane::sort_work(per_bucket) / interval;
        return compare_sort(x, reference_order(x), least);
    });
}

} // namespace

int main(int argc, char** argv) {
    tally t;
    t.verbose = argc > 1 && std::string(argv[1]) == "-v";
    const auto start = std::chrono::steady_clock::now();

    for (int length = 1; length <= 6; ++length) run_exhaustive(t, length);
    run_fixed(t, "strictly decreasing through -0 and 0", {3.0, 2.0, 0.0, -0.0, -1.0});
    run_fixed(t, "strictly decreasing through 0 and -0", {3.0, 2.0, -0.0, 0.0, -1.0});
    run_fixed(t, "strictly decreasing, then NaN", {3.0, 2.0, 1.0, of_bits(nan_patterns[2])});
    run_fixed(t, "NaN, then ascending", {of_bits(nan_patterns[0]), 1.0, 2.0});
    run_fixed(t, "NaN, then NaN", {of_bits(nan_patterns[0]), of_bits(nan_patterns[2])});
    for (int n : {300, interval + 5}) {
        for (int variant = 0; variant < 4; ++variant) {
            run_fixed(t, "n = " + std::to_string(n) + ", a popped tie, variant " +
                             std::to_string(variant),
                      popped_tie(n, variant));
        }
    }

    run_refused_top(t);
    run_small_buckets_reversed(t);

    const std::vector<int> short_sizes = {2, 3, 5, 8, 15, 16};
    const std::vector<int> medium_sizes = {17, 31, 64, 65, 127, 128, 255, 256, 257, 1000, 1023,
                                           1024, 4097, 30000};
    const std::vector<int> threshold_sizes = {interval - 1, interval, interval + 1};
    const std::vector<int> long_sizes = {3 * interval + 7};

    // Every family at every size, as drawn.
    for (const auto& f : families()) {
        for (int n : short_sizes) run_case(t, f.name, n, "no NaN", "as drawn");
        for (int n : medium_sizes) run_case(t, f.name, n, "no NaN", "as drawn");
        for (int n : threshold_sizes) run_case(t, f.name, n, "no NaN", "as drawn");
        for (int n : long_sizes) run_case(t, f.name, n, "no NaN", "as drawn");
    }
    // NaN and NA everywhere, in families that reach different paths.
    for (const char* f : {"few binades, both signs", "300 binades, positive", "5 distinct",
                          "1 + k ulp, k < 2^16", "negative subnormals with signalling-NaN keys",
                          "zeros of both signs", "special values"}) {
        for (const auto& p : nan_placements()) {
            for (int n : {2, 7, 16, 17, 1000, interval, interval + 1}) {
                run_case(t, f, n, p.name, "as drawn");
                run_case(t, f, n, p.name, "sorted");
            }
            run_case(t, f, 1000, p.name, "sorted", true);
            run_case(t, f, interval + 1, p.name, "sorted", true);
            run_case(t, f, 200000, p.name, "as drawn");
        }
    }
    // Shapes almost in order, at sizes around the long sort's threshold and
    // the interrupt pieces.
    for (const char* f : {"few binades, both signs", "5 distinct", "300 binades, negative",
                          "1 + k ulp, k < 2^20", "zeros and ones"}) {
        for (const auto& s : shapes()) {
            for (int n : {2, 16, 17, 1000, interval, interval + 1, 2 * interval + 1}) {
                run_case(t, f, n, "no NaN", s.name);
            }
            run_case(t, f, 2 * interval + 3, "scattered NaN", s.name);
            run_case(t, f, interval + 3, "NaN first", s.name, true);
        }
    }
    // Buckets of the first pass longer than the interrupt pieces, and long
    // enough to be split again.
    for (const char* f : {"outlier and bulk", "bulk under a near value", "8 binades across 2",
                          "one binade", "5000 distinct", "2000 binades, both signs",
                          "p-values down to 1e-300"}) {
        run_case(t, f, 300000, "no NaN", "as drawn");
    }
    run_case(t, "bulk under a near value", 300000, "scattered NaN", "as drawn");
    // Buckets of the first pass with their edges at multiples of 1024 and
    // 4096 sorted places, or just off them, special values among them; one
    // key a bucket at the most buckets the 16-bit digit keeps and one more;
    // the largest bucket at the most the result's storage holds and one more.
    for (const char* f : {"buckets of 1024 rows", "buckets of 4096 places", "buckets of 2^16",
                          "buckets of 1024 rows, special values",
                          "buckets of 4096 places, special values"}) {
        for (int n : {interval, interval + 1, 3 * interval + 2, 300000}) {
            run_case(t, f, n, "no NaN", "as drawn");
        }
        run_case(t, f, 2 * interval + 3, "NaN first and last", "as drawn");
    }
    for (const char* f : {"4096 buckets of one key", "4097 buckets of one key"}) {
        for (int n : {interval, 16 * 4097, 200000}) run_case(t, f, n, "no NaN", "as drawn");
    }
    for (const char* f : {"bulk of two thirds", "bulk of two thirds and one"}) {
        for (int n : {3 * interval, 3 * interval + 1, 3 * interval + 2, 300000, 300001}) {
            run_case(t, f, n, "no NaN", "as drawn");
        }
    }
    run_case(t, "buckets of 1024 rows, special values", 1100000, "scattered NaN", "as drawn");
    // The sort handed out bucket by bucket, stepped: buckets of one key, of
    // equal keys, of more than one pass, split again, with groups the
    // insertion gives up on; NaN at the ends of buckets and at the end.
    for (const char* f : {"few binades, both signs", "5 distinct", "5000 distinct",
                          "1 + k ulp, k < 2^16", "integers in [0, 2^20]", "4097 top digits",
                          "4096 top digits, one bit below", "zeros and ones",
                          "negative subnormals with signalling-NaN keys", "special values",
                          "any bit pattern"}) {
        for (int n : {interval - 1, interval, interval + 1, 2 * interval + 3}) {
            run_case(t, f, n, "no NaN", "as drawn", false, true);
        }
        run_case(t, f, interval + 1, "NaN first and last", "as drawn", false, true);
        run_case(t, f, 2 * interval + 3, "scattered NaN", "as drawn", false, true);
    }
    for (const char* f : {"outlier and bulk", "bulk under a near value", "one binade"}) {
        run_case(t, f, 300000, "no NaN", "as drawn", false, true);
    }
    // The same bucket edges, handed out stepped.
    for (const char* f : {"buckets of 1024 rows, special values", "buckets of 4096 places, special values",
                          "4097 buckets of one key", "bulk of two thirds and one"}) {
        run_case(t, f, 3 * interval + 2, "no NaN", "as drawn", false, true);
        run_case(t, f, 300001, "NaN first and last", "as drawn", false, true);
    }
    // Long input, beyond 2^22 observations.
    for (int n : {1 << 22, (1 << 22) + 1}) {
        run_case(t, "few binades, both signs", n, "no NaN", "as drawn");
    }
    run_case(t, "outlier and bulk", (1 << 22) + 5, "no NaN", "as drawn");
    run_case(t, "5 distinct", (1 << 22) + 9, "no NaN", "as drawn");
    // Near 10^6: the one-sign wide data that once overflowed, and any double.
    run_case(t, "300 binades, positive", 1000000, "scattered NaN", "as drawn");
    run_case(t, "any bit pattern", 999983, "no NaN", "sorted runs of 2^16");

    std::printf("ordering: %d passed, %d failed\n", t.passed, t.failed);
    if (t.verbose) std::printf("%.1f s\n", seconds_since(start));
    return t.failed == 0 ? 0 : 1;
}
