// Pseudo-response of a natural cubic spline fit.
//
// With the observations sorted by abscissa, h the spacings, W the diagonal
// matrix of the sorted weights, Q (n x m) the second-difference matrix and P
// (m x m, m = n - 2) the symmetric tridiagonal coupling matrix of the natural
// cubic spline, the sorted result is f = W^-1 (Q P^-1 mu + g).
//
// P and Q are banded, so neither is stored: every band entry is recomputed
// from the spacings where it is used, by the same formula and in the same
// operation order as the dense construction, and the dense product Q gamma is
// reduced to its three band terms plus the only effect the zero entries can
// have (0 * gamma[l] is NaN where gamma[l] is not finite). Memory and time are
// linear in n apart from the sort.
#include "kestovane.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

template <class T>
std::unique_ptr<T[]> uninitialised_array(int n) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
}

constexpr std::uint64_t sign_bit = UINT64_C(1) << 63;

// An unsigned key whose order is the order of the abscissae under x[i] < x[j]:
// -0 and +0 share a key, and NaN and NA share the largest key, so that a
// stable sort puts them last in input order, as R's order() does.
inline std::uint64_t abscissa_key(double v) {
    if (std::isnan(v)) return UINT64_MAX;
    if (v == 0.0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & sign_bit) ? ~bits : (bits | sign_bit);
}

// Whether a key tells its abscissa to the bit: not for zeros (their sign is
// lost) nor NaN (its payload is lost).
inline bool key_is_exact(std::uint64_t key) {
    return key != sign_bit && key != UINT64_MAX;
}

// Keys are kept in double storage, so that the arrays that hold them during
// the sort can hold abscissae afterwards; their bits are moved by memcpy.
inline std::uint64_t load_key(const double* slot) {
    std::uint64_t key;
    std::memcpy(&key, slot, sizeof key);
    return key;
}
inline void store_key(double* slot, std::uint64_t key) {
    std::memcpy(slot, &key, sizeof key);
}

inline double abscissa_of_key(std::uint64_t key) {
    const std::uint64_t bits = (key & sign_bit) ? (key ^ sign_bit) : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Stable insertion sort of a short run of keys carrying order.
inline void insertion_sort(double* keys, int* order, int n) {
    for (int i = 1; i < n; ++i) {
        const std::uint64_t key = load_key(keys + i);
        const int index = order[i];
        int j = i;
        for (; j > 0 && load_key(keys + j - 1) > key; --j) {
            keys[j] = keys[j - 1];
            order[j] = order[j - 1];
        }
        store_key(keys + j, key);
        order[j] = index;
    }
}

constexpr int insertion_limit = 16;

// The number of low key bits that differ anywhere in keys[0, n): the bits
// above them are shared by every key and need no sorting.
inline int varying_bits(const double* keys, int n) {
    const std::uint64_t first = load_key(keys);
    std::uint64_t varying = 0;
    for (int i = 1; i < n; ++i) varying |= load_key(keys + i) ^ first;
    int bits = 0;
    while (bits < 64 && (varying >> bits) != 0) ++bits;
    return bits;
}

void radix_sort(double* keys, int* order, double* key_scratch, int* order_scratch,
                int n, int shift, bool into_scratch);

// One counting pass of the radix sort: moves the run from (keys, order) to
// the scratch arrays by the digit (key >> low) & (n_buckets - 1), whose
// counts are in `next`, then sorts each bucket on the bits below the digit.
void distribute(double* keys, int* order, double* key_scratch, int* order_scratch,
                int n, int low, int n_buckets, std::uint32_t* next, bool into_scratch) {
    const std::uint64_t mask = static_cast<std::uint64_t>(n_buckets - 1);
    std::uint32_t running = 0;
    for (int b = 0; b < n_buckets; ++b) {
        const std::uint32_t count = next[b];
        next[b] = running;
        running += count;
    }
    for (int i = 0; i < n; ++i) {
        const std::uint64_t key = load_key(keys + i);
        const std::uint32_t position = next[(key >> low) & mask]++;
        store_key(key_scratch + position, key);
        order_scratch[position] = order[i];
    }
    // The run is now in the scratch arrays, bucket b ending where its
    // insertion point stopped.
    std::uint32_t begin = 0;
    for (int b = 0; b < n_buckets; ++b) {
        const std::uint32_t end = next[b];
        const int size = static_cast<int>(end - begin);
        double* bucket_keys = key_scratch + begin;
        int* bucket_order = order_scratch + begin;
        if (size > insertion_limit && low > 0) {
            radix_sort(bucket_keys, bucket_order, keys + begin, order + begin, size,
                       varying_bits(bucket_keys, size), !into_scratch);
        } else {
            if (size > 1 && low > 0) insertion_sort(bucket_keys, bucket_order, size);
            if (!into_scratch) {
                std::memcpy(keys + begin, bucket_keys, sizeof(double) * static_cast<std::size_t>(size));
                std::memcpy(order + begin, bucket_order, sizeof(int) * static_cast<std::size_t>(size));
            }
        }
        begin = end;
    }
}

// Stable sort of keys[0, n) carrying order[0, n), on the key bits below
// `shift` (the bits above it are equal across the range), for n above
// insertion_limit. Most significant digit first: one counting pass per digit,
// with a digit of about log2(n) bits that starts at the highest bit in which
// the keys differ, so that buckets soon hold a few keys; short buckets are
// finished by insertion. Each pass moves the run between (keys, order) and
// the scratch arrays of the same length; the sorted run ends in the scratch
// arrays if `into_scratch`, otherwise in (keys, order).
void radix_sort(double* keys, int* order, double* key_scratch, int* order_scratch,
                int n, int shift, bool into_scratch) {
    constexpr int max_digit_bits = 11;
    if (shift == 0) { // all keys are equal: already in order
        if (into_scratch) {
            std::memcpy(key_scratch, keys, sizeof(double) * static_cast<std::size_t>(n));
            std::memcpy(order_scratch, order, sizeof(int) * static_cast<std::size_t>(n));
        }
        return;
    }
    int digit_bits = 0;
    while (digit_bits < max_digit_bits && (2 << digit_bits) <= n) ++digit_bits;
    if (digit_bits > shift) digit_bits = shift;
    const int low = shift - digit_bits;
    const int n_buckets = 1 << digit_bits;
    const std::uint64_t mask = static_cast<std::uint64_t>(n_buckets - 1);
    std::uint32_t next[1 << max_digit_bits]; // counts, then insertion points
    std::memset(next, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(n_buckets));
    for (int i = 0; i < n; ++i) ++next[(load_key(keys + i) >> low) & mask];
    distribute(keys, order, key_scratch, order_scratch, n, low, n_buckets, next, into_scratch);
}

// The first pass over a long run. Sign and exponent bits usually take few
// values (most data span a few binades), so an 11-bit first digit leaves
// buckets too large for the cache. A 16-bit digit is used instead when its
// values fall into few buckets, which keeps the scattering local.
void radix_sort_long(double* keys, int* order, double* key_scratch, int* order_scratch,
                     int n, int shift) {
    constexpr int wide_bits = 16;
    constexpr int narrow_bits = 11;
    constexpr int max_active_buckets = 4096;
    if (n < (1 << wide_bits) || shift < wide_bits) {
        radix_sort(keys, order, key_scratch, order_scratch, n, shift, false);
        return;
    }
    std::unique_ptr<std::uint32_t[]> counts(new std::uint32_t[1 << wide_bits]());
    const int low = shift - wide_bits;
    for (int i = 0; i < n; ++i) ++counts[(load_key(keys + i) >> low) & ((1 << wide_bits) - 1)];
    int active = 0;
    for (int b = 0; b < (1 << wide_bits); ++b) active += counts[b] != 0;
    if (active <= max_active_buckets) {
        distribute(keys, order, key_scratch, order_scratch, n, low, 1 << wide_bits,
                   counts.get(), false);
        return;
    }
    // Many values: the top 11 bits of the same counts make the digit.
    constexpr int group = 1 << (wide_bits - narrow_bits);
    for (int b = 0; b < (1 << narrow_bits); ++b) {
        std::uint32_t sum = 0;
        for (int j = 0; j < group; ++j) sum += counts[b * group + j];
        counts[b] = sum;
    }
    distribute(keys, order, key_scratch, order_scratch, n, shift - narrow_bits,
               1 << narrow_bits, counts.get(), false);
}

// The stable order of x by abscissa into `order`, and the sorted abscissae
// into `xs`; key_scratch (n elements) is used while sorting.
void sort_abscissae(const double* x, int n, int* order, double* xs,
                    double* key_scratch) {
    for (int i = 0; i < n; ++i) {
        store_key(xs + i, abscissa_key(x[i]));
        order[i] = i;
    }
    if (n > insertion_limit) {
        auto order_scratch = uninitialised_array<int>(n);
        radix_sort_long(xs, order, key_scratch, order_scratch.get(), n, varying_bits(xs, n));
    } else {
        insertion_sort(xs, order, n);
    }
    for (int k = 0; k < n; ++k) {
        const std::uint64_t key = load_key(xs + k);
        xs[k] = key_is_exact(key) ? abscissa_of_key(key) : x[order[k]];
    }
}

// Weights in sorted order: all ones for an empty w, or gathered from w.
struct unit_weights {
    double operator[](int) const { return 1.0; }
};
struct sorted_weights {
    const double* ws;
    double operator[](int k) const { return ws[k]; }
};

// The band system P gamma = mu, solved by the Thomas algorithm with P's bands
// formed on the fly: diagonal (h[k+1] + h[k]) * 2 / 3, off-diagonal
// h[k+1] / 3 on both sides, right-hand side mu[k] = (beta[k] + 2 beta[k+1]) / 3
// with beta[j] = ws[j] h[j], and the last beta[n-2] = (ws[n-2] - 0.5 ws[n-1])
// h[n-2]. gamma (m elements) is written to `gamma`, c' (m - 1) to `c_prime`.
// Returns the index of the first non-finite element of gamma, or m.
template <class Weights>
int solve_band_system(const double* xs, Weights ws, int n, double* c_prime,
                      double* gamma) {
    const int m = n - 2;
    auto h = [xs](int j) { return xs[j + 1] - xs[j]; };
    auto beta = [&](int j) {
        if (j == n - 2) return (ws[n - 2] - 0.5 * ws[n - 1]) * h(n - 2);
        return ws[j] * h(j);
    };
    auto mu = [&](int k) { return (beta(k) + 2.0 * beta(k + 1)) / 3.0; };
    auto diag = [&](int k) { return (h(k + 1) + h(k)) * 2.0 / 3.0; };
    auto off = [&](int k) { return h(k + 1) / 3.0; };

    if (m == 1) {
        gamma[0] = mu(0) / diag(0);
    } else {
        // gamma holds d' until back substitution overwrites it in place.
        // Each off-diagonal element serves two rows (P is symmetric): it is
        // computed once and carried, which spares a division per row.
        const double diag_0 = diag(0);
        double below = off(0);
        c_prime[0] = below / diag_0;
        gamma[0] = mu(0) / diag_0;
        for (int i = 1; i <= m - 2; ++i) {
            const double above = off(i);
            const double den = diag(i) - below * c_prime[i - 1];
            c_prime[i] = above / den;
            gamma[i] = (mu(i) - below * gamma[i - 1]) / den;
            below = above;
        }
        const int last = m - 1;
        gamma[last] = (mu(last) - below * gamma[last - 1]) /
                      (diag(last) - below * c_prime[last - 1]);
        for (int j = m - 2; j >= 0; --j) {
            gamma[j] = gamma[j] - c_prime[j] * gamma[j + 1];
        }
    }
    for (int l = 0; l < m; ++l) {
        if (!std::isfinite(gamma[l])) return l;
    }
    return m;
}

// f[k] = (sum_l Q(k, l) gamma[l] + g[k]) / ws[k], scattered to result[p[k]].
// Row k of Q holds r[k-1], -(r[k-1] + r[k]) and r[k] in columns k-2, k-1 and
// k (where those exist), with r = 1 / h. The dense sum starts at +0 and adds
// the columns in ascending order; it never becomes -0, so the zero entries
// change it only through 0 * gamma[l] = NaN for a non-finite gamma[l]. The
// first such column before the band and the first after it are added as the
// dense sum adds them. g[k] = alpha[k] + (0 - alpha[k-1]) with alpha[j] =
// ws[j] / h[j], and the last alpha[n-2] = (ws[n-2] + ws[n-1]) / h[n-2].
template <class Weights>
void scatter_pseudo_response(const double* xs, Weights ws, const int* p, int n,
                             const double* gamma, int first_non_finite,
                             double* result) {
    const int m = n - 2;
    auto h = [xs](int j) { return xs[j + 1] - xs[j]; };
    auto alpha = [&](int j) {
        if (j == n - 2) return (ws[n - 2] + ws[n - 1]) / h(n - 2);
        return ws[j] / h(j);
    };

    int next_non_finite = first_non_finite; // first non-finite column after k
    double r_prev = 0.0;     // r[k-1]
    double alpha_prev = 0.0; // alpha[k-1]
    for (int k = 0; k < n; ++k) {
        const double r_k = (k <= n - 2) ? 1.0 / h(k) : 0.0;
        double s = 0.0;
        if (first_non_finite <= k - 3) {
            s = s + 0.0 * gamma[first_non_finite];
        }
        if (k >= 2) {
            s = s + r_prev * gamma[k - 2];
        }
        if (k >= 1 && k <= m) {
            s = s + -(r_prev + r_k) * gamma[k - 1];
        }
        if (k <= m - 1) {
            s = s + r_k * gamma[k];
        }
        while (next_non_finite < m &&
               (next_non_finite <= k || std::isfinite(gamma[next_non_finite]))) {
            ++next_non_finite;
        }
        if (next_non_finite < m) {
            s = s + 0.0 * gamma[next_non_finite];
        }

        double g_k;
        double alpha_k = 0.0;
        if (k == 0) {
            alpha_k = alpha(0);
            g_k = alpha_k + 0.0;
        } else if (k <= n - 2) {
            alpha_k = alpha(k);
            g_k = alpha_k + (0.0 - alpha_prev);
        } else {
            g_k = 0.0 - alpha_prev;
        }
        result[p[k]] = (s + g_k) / ws[k];
        r_prev = r_k;
        alpha_prev = alpha_k;
    }
}

template <class Weights>
void pseudo_response(const double* xs, Weights ws, const int* p, int n,
                     double* result) {
    auto gamma = uninitialised_array<double>(n - 2);
    // c' is dead before the last pass writes the result: it borrows the
    // result's storage, as the sort did.
    double* c_prime = result;
    const int first_non_finite = solve_band_system(xs, ws, n, c_prime, gamma.get());
    scatter_pseudo_response(xs, ws, p, n, gamma.get(), first_non_finite, result);
}

} // namespace

Rcpp::NumericVector ng_pseudo_response_rcpp(Rcpp::NumericVector x,
                                            Rcpp::NumericVector w) {
    const int n = kestovane::length_as_int(x.size(), "x");
    if (n == 0) {
        throw std::range_error("upper value must be greater than lower value");
    }
    if (n < 3) {
        throw std::invalid_argument("at least 3 observations are needed");
    }
    const bool unit = w.size() == 0;
    Rcpp::NumericVector result = kestovane::uninitialised_numeric(n);

    auto p = uninitialised_array<int>(n);
    auto xs = uninitialised_array<double>(n);
    // The result's storage is free until the last pass writes it.
    sort_abscissae(x.begin(), n, p.get(), xs.get(), result.begin());

    if (unit) {
        pseudo_response(xs.get(), unit_weights(), p.get(), n, result.begin());
        return result;
    }
    auto ws = uninitialised_array<double>(n);
    if (w.size() >= n) {
        const double* w_data = w.begin();
        for (int k = 0; k < n; ++k) ws[k] = w_data[p[k]];
    } else {
        const kestovane::checked_reader w_checked(w);
        for (int k = 0; k < n; ++k) ws[k] = w_checked[p[k]];
    }
    pseudo_response(xs.get(), sorted_weights{ws.get()}, p.get(), n, result.begin());
    return result;
}
