// Sort keys of abscissae: an unsigned 64-bit integer per abscissa whose
// order is the stable order of the abscissae, -0 and +0 tied and NaN and NA
// last. Keys live in double storage (the arrays that hold them hold abscissae
// afterwards) and are always moved as integers (load_key, store_key): a key
// may have the bit pattern of a signalling NaN, and nothing should depend on
// how a processor moves such a double. The same moves copy an abscissa's
// bits where a place gets its abscissa straight from x. The bits are read
// through memcpy, so keys and digits are the same on either byte order.
#ifndef KESTOVANE_ORDERING_KEYS_H
#define KESTOVANE_ORDERING_KEYS_H

#include <cmath>
#include <cstdint>
#include <cstring>

// The steps of the sort handed out in order (ordering_buckets.h), and what
// they run, go into the caller's loop whatever the compiler's estimate of
// their size: a call there would make the loop save its
// registers around it, the chain's values among them.
#if defined(__GNUC__)
#define KESTOVANE_INLINE_STEP inline __attribute__((always_inline))
#define KESTOVANE_RARELY(condition) __builtin_expect(!!(condition), 0)
#else
#define KESTOVANE_INLINE_STEP inline
#define KESTOVANE_RARELY(condition) (condition)
#endif

namespace kestovane {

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

// The range of the bits set in `varying`, the OR of every key's XOR with one
// of them.
KESTOVANE_INLINE_STEP bit_range varying_range(std::uint64_t varying) {
    if (varying == 0) return bit_range{0, 0};
    int top = 64;
    while ((varying >> (top - 1)) == 0) --top;
    int bottom = 0;
    while (((varying >> bottom) & 1) == 0) ++bottom;
    return bit_range{top, bottom};
}

// Observations being sorted: their keys (or, at places that the adaptive
// paths fill from x, the bits of their abscissae) and their indices in the
// input, in parallel arrays.
struct records {
    double* keys;
    int* order;

    records at(int k) const { return records{keys + k, order + k}; }
    void set(int k, std::uint64_t key, int index) const {
        store_key(keys + k, key);
        order[k] = index;
    }
    // element `from` moved to place `to`
    void move(int to, int from) const { set(to, load_key(keys + from), order[from]); }
    // element k of `other` copied to place k
    void move_from(int k, records other) const { set(k, load_key(other.keys + k), other.order[k]); }
};

} // namespace kestovane

#endif
