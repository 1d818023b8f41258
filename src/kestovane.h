// Declarations shared by the registration unit and the computations, and the
// helpers that keep R errors from jumping over C++ destructors.
#ifndef KESTOVANE_H
#define KESTOVANE_H

#include <Rcpp.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <new>
#include <string>

Rcpp::NumericVector solve_tridiag(Rcpp::NumericVector a, Rcpp::NumericVector b,
                                  Rcpp::NumericVector c, Rcpp::NumericVector d);
Rcpp::NumericVector ng_pseudo_response_rcpp(Rcpp::NumericVector x,
                                            Rcpp::NumericVector w);

namespace kestovane {

// Any R error raised inside `body` (an allocation refused, a warning turned
// into an error by options(warn = 2), a condition handler that jumps) is
// caught by R's unwind protection and rethrown as Rcpp::LongjumpException, so
// C++ destructors run before the wrapper resumes the jump.
template <class Body>
SEXP unwind_protected(Body body) {
    struct trampoline {
        static SEXP call(void* data) { return (*static_cast<Body*>(data))(); }
    };
    return Rcpp::unwindProtect(&trampoline::call, &body);
}

// Rcpp's random-number scope, entered and left as Rcpp::RNGScope does it
// (R's GetRNGstate() on entry, PutRNGstate() on exit, unless Rcpp has
// suspended that), but both under unwind protection: either can raise an R
// error (a malformed .Random.seed, a locked binding), which Rcpp::RNGScope
// raises from its destructor, where it jumps over every frame that owns
// memory. The scope is left before an exception from `body` goes on, and the
// value of `body` stays protected until then. The routines draw no random
// numbers; the scope is the convention of Rcpp functions.
inline void leave_rng_scope() {
    unwind_protected([] {
        Rcpp::internal::exitRNGScope();
        return R_NilValue;
    });
}

template <class Body>
Rcpp::RObject in_rng_scope(Body body) {
    unwind_protected([] {
        Rcpp::internal::enterRNGScope();
        return R_NilValue;
    });
    Rcpp::RObject result;
    try {
        result = body();
    } catch (const Rcpp::LongjumpException& pending) {
        // An R error on leaving replaces the jump already under way, as an
        // error in an on.exit() expression does in R; the replaced jump's
        // token is released, since it will never be resumed.
        try {
            leave_rng_scope();
        } catch (...) {
            R_ReleaseObject(pending.token);
            throw;
        }
        throw;
    } catch (...) {
        leave_rng_scope();
        throw;
    }
    leave_rng_scope();
    return result;
}

// A fresh double vector whose elements are left for the caller to fill.
inline Rcpp::NumericVector uninitialised_numeric(R_xlen_t n) {
    return Rcpp::NumericVector(
        unwind_protected([n] { return Rf_allocVector(REALSXP, n); }));
}

// Lengths and indices are 32-bit in the computations; a longer vector is an
// error rather than silently truncated.
inline int length_as_int(R_xlen_t length, const char* what) {
    if (length > INT_MAX) {
        throw std::length_error(std::string(what) +
                                " has more than 2^31 - 1 elements");
    }
    return static_cast<int>(length);
}

// The wrappers check every argument's length before converting any, so that
// a vector too long for the computations is refused at once, before a
// compact or otherwise deferred (ALTREP) one is expanded or any is coerced.
inline void check_argument_length(SEXP x, const char* name) {
    if (Rf_isVector(x)) length_as_int(XLENGTH(x), name);
}

// The conversion of a .Call argument to a double vector. Logical, integer,
// complex and raw vectors are coerced by R (which may warn, or fail to
// allocate), and a deferred double vector is expanded, under unwind
// protection; every other type is left to Rcpp, which refuses it with "Not
// compatible with requested type: [...]".
inline Rcpp::NumericVector as_numeric(SEXP x) {
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
        return Rcpp::NumericVector(
            unwind_protected([x] { return Rf_coerceVector(x, REALSXP); }));
    case REALSXP:
        if (ALTREP(x)) {
            unwind_protected([x] {
                REAL(x);
                return R_NilValue;
            });
        }
        return Rcpp::NumericVector(x);
    default:
        return Rcpp::NumericVector(x);
    }
}

// Working memory that could not be allocated: an R error whose class starts
// with "kestovane::allocation_failure" (then "C++Error", "error",
// "condition") and whose message says whose memory and how much, as in
// "cannot allocate the working memory of solve_tridiag for a system of order
// 200000000 (1.5 Gb)".
class allocation_failure : public std::bad_alloc {
public:
    allocation_failure(const char* routine, const std::string& task, double bytes) {
        const double mb = bytes / 1048576.0;
        char size[32];
        if (mb >= 1024.0) {
            std::snprintf(size, sizeof size, "%.1f Gb", mb / 1024.0);
        } else {
            std::snprintf(size, sizeof size, "%.1f Mb", mb);
        }
        message_ = std::string("cannot allocate the working memory of ") + routine +
                   " for " + task + " (" + size + ")";
    }
    const char* what() const noexcept override { return message_.c_str(); }
private:
    std::string message_;
};

// R's out-of-bounds warning, raised under unwind protection.
inline void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
    const std::string message = "subscript out of bounds (index " +
                                std::to_string(static_cast<long long>(index)) +
                                " >= vector size " +
                                std::to_string(static_cast<long long>(size)) + ")";
    const char* text = message.c_str();
    unwind_protected([text] {
        Rf_warningcall(R_NilValue, "%s", text);
        return R_NilValue;
    });
}

// Element access for vectors that may be shorter than the formulas need: an
// index at or past the end warns and reads NA instead.
class checked_reader {
public:
    explicit checked_reader(const Rcpp::NumericVector& v)
        : data_(v.begin()), size_(v.size()) {}
    double operator[](R_xlen_t i) const {
        if (i < size_) return data_[i];
        warn_out_of_bounds(i, size_);
        return NA_REAL;
    }
private:
    const double* data_;
    R_xlen_t size_;
};

// The same interface without checks, for vectors known to be long enough.
class raw_reader {
public:
    explicit raw_reader(const Rcpp::NumericVector& v) : data_(v.begin()) {}
    double operator[](R_xlen_t i) const { return data_[i]; }
private:
    const double* data_;
};

} // namespace kestovane

// Every product and sum in the code that follows is rounded on its own,
// whatever the build flags: a fused multiply-add would change the last bit of
// the results. (Makevars may not carry -ffp-contract=off portably.)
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
#error "kestovane: double arithmetic is not rounded to double at each operation (FLT_EVAL_METHOD is not 0: x87 extended precision, as with -mfpmath=387 or the 32-bit x86 default), which changes results; build with -msse2 -mfpmath=sse"
#endif

#endif
