// The module's boundary with R: the .Call wrappers and their registration.
//
// The wrappers are written by hand, not generated: arguments are checked and
// converted from the last to the first, so that when several are too long or
// incompatible the error names the rightmost one. Each runs inside Rcpp's
// random-number scope (r_boundary.h), which keeps the result protected until
// the scope is left.
#include "kestovane.h"
#include "r_boundary.h"
#include "interrupts.h"

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

extern "C" SEXP _kestovane_solve_tridiag(SEXP a_sexp, SEXP b_sexp, SEXP c_sexp,
                                         SEXP d_sexp) {
    BEGIN_RCPP
    return kestovane::in_rng_scope([&] {
        kestovane::check_argument_length(d_sexp, "d");
        kestovane::check_argument_length(c_sexp, "c");
        kestovane::check_argument_length(b_sexp, "b");
        kestovane::check_argument_length(a_sexp, "a");
        Rcpp::NumericVector d = kestovane::as_numeric(d_sexp);
        Rcpp::NumericVector c = kestovane::as_numeric(c_sexp);
        Rcpp::NumericVector b = kestovane::as_numeric(b_sexp);
        Rcpp::NumericVector a = kestovane::as_numeric(a_sexp);
        return solve_tridiag(a, b, c, d);
    });
    END_RCPP
}

extern "C" SEXP _kestovane_ng_pseudo_response_rcpp(SEXP x_sexp, SEXP w_sexp) {
    BEGIN_RCPP
    return kestovane::in_rng_scope([&] {
        kestovane::check_argument_length(w_sexp, "w");
        kestovane::check_argument_length(x_sexp, "x");
        Rcpp::NumericVector w = kestovane::as_numeric(w_sexp);
        Rcpp::NumericVector x = kestovane::as_numeric(x_sexp);
        return ng_pseudo_response_rcpp(x, w);
    });
    END_RCPP
}

// R's own check, under unwind protection: a pending interrupt, or the error of
// a time limit reached, unwinds the C++ frames as an exception and then goes
// on in R as the interrupt or error it is. (Rcpp::checkUserInterrupt would
// print the error of a time limit and raise an interrupt instead.)
void kestovane::check_interrupt() {
    kestovane::unwind_protected([] {
        R_CheckUserInterrupt();
        return R_NilValue;
    });
}

static const R_CallMethodDef call_routines[] = {
    {"_kestovane_solve_tridiag", (DL_FUNC) &_kestovane_solve_tridiag, 4},
    {"_kestovane_ng_pseudo_response_rcpp", (DL_FUNC) &_kestovane_ng_pseudo_response_rcpp, 2},
    {NULL, NULL, 0}
};

// Visible even where the library is built with hidden symbols by default.
extern "C" attribute_visible void R_init_kestovane(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
