// The boundary with R, shared by the .Call wrappers and the computations:
// R errors turned into C++ exceptions so that destructors run, Rcpp's
// random-number scope, the conversion and length checks of arguments, and
// the errors and warnings the computations raise.
#ifndef KESTOVANE_R_BOUNDARY_H
#define KESTOVANE_R_BOUNDARY_H

#include <Rcpp.h>

#include <climits>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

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
// (The length of a deferred vector is its class's to tell, by code that may
// raise an R error.)
inline void check_argument_length(SEXP x, const char* name) {
    if (!Rf_isVector(x)) return;
    R_xlen_t length = 0;
    if (ALTREP(x)) {
        unwind_protected([x, &length] {
            length = XLENGTH(x);
            return R_NilValue;
        });
    } else {
        length = XLENGTH(x);
    }
    length_as_int(length, name);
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

} // namespace kestovane

#endif
