// The arithmetic the results are computed in: IEEE double, every operation
// rounded on its own, in the order the code writes it. Plain C++. Every file
// that does the results' arithmetic includes this header before it defines
// anything, so that the pragmas below cover each of its functions.
#ifndef KESTOVANE_ARITHMETIC_H
#define KESTOVANE_ARITHMETIC_H

#include <cfloat>

// No product is fused with the sum that takes it, whatever the build flags:
// a fused multiply-add would change the last bit of the results. (Makevars
// may not carry -ffp-contract=off portably.)
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Builds that cannot keep those bits are refused. clang's -ffp-contract=fast
// overrides the pragma above and sets no macro; tools/test.sh finds its fused
// instructions in the library instead.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) || \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "kestovane: -ffast-math (or one of its parts) reorders arithmetic and assumes no NaN, Inf or signed zero, which changes results; build without it"
#endif
// (16, 32 and 64 are the evaluation methods of _Float16 and the like: they
// keep double as double.)
#if defined(FLT_EVAL_METHOD) && (FLT_EVAL_METHOD < 0 || FLT_EVAL_METHOD == 2 || FLT_EVAL_METHOD > 64)
#error "kestovane: double arithmetic is not rounded to double at each operation (FLT_EVAL_METHOD is 2 or unknown: x87 extended precision, as with -mfpmath=387 or the 32-bit x86 default), which changes results; build with -msse2 -mfpmath=sse"
#endif

namespace kestovane {

// Two doubles, operated on lane by lane: one instruction does both (SSE2 on
// x86-64, NEON on arm64, VSX on POWER, the vector facility on IBM Z), and
// each lane is rounded as the same operation on doubles would be, so the bits
// are those of two scalar operations. The formulas are templates on the type
// they compute in, double or pair, so the two cannot differ.
#if defined(__GNUC__)
typedef double pair __attribute__((vector_size(2 * sizeof(double))));
#else
struct pair {
    double lane[2];
    double operator[](int i) const { return lane[i]; }
};
inline pair operator+(pair a, pair b) { return pair{{a[0] + b[0], a[1] + b[1]}}; }
inline pair operator-(pair a, pair b) { return pair{{a[0] - b[0], a[1] - b[1]}}; }
inline pair operator*(pair a, pair b) { return pair{{a[0] * b[0], a[1] * b[1]}}; }
inline pair operator/(pair a, pair b) { return pair{{a[0] / b[0], a[1] / b[1]}}; }
inline pair operator-(pair a) { return pair{{-a[0], -a[1]}}; }
inline pair operator+(double a, pair b) { return pair{{a, a}} + b; }
inline pair operator-(double a, pair b) { return pair{{a, a}} - b; }
inline pair operator*(double a, pair b) { return pair{{a, a}} * b; }
inline pair operator/(double a, pair b) { return pair{{a, a}} / b; }
inline pair operator*(pair a, double b) { return a * pair{{b, b}}; }
inline pair operator/(pair a, double b) { return a / pair{{b, b}}; }
#endif

} // namespace kestovane

#endif
