// Probes of the costs the pseudo-response cannot avoid on unsorted input:
// the sort alone, with the working memory the call takes (the sort is the
// package's own, from its installed library: the machine code the call
// runs), one pass that reads a vector through the order (the weights in
// sorted order) and one that writes through it (the result back in input
// order), both into memory already in use, as the call's are, and with the
// call's announcement of scattered reads and writes some rows ahead.
// Sourced by bench/bounds.R, with src/ on the include path, and linked
// against the package's shared library.
#include <Rcpp.h>

#include <cstddef>

#include "ordering.h"
#include "working_memory.h"

namespace {
constexpr int ahead = 32;
}

// x sorted as the call sorts it: a result of n doubles faulted in, the block
// of the sorted abscissae and the order, the sort.
// [[Rcpp::export]]
void sort_as_the_call(Rcpp::NumericVector x) {
    const int n = x.size();
    const std::size_t count = static_cast<std::size_t>(n);
    Rcpp::NumericVector result(Rcpp::no_init(n));
    kestovane::fault_in_pages(result.begin(), count * sizeof(double));
    const kestovane::working_block block(count * (sizeof(double) + sizeof(int)));
    kestovane::sort_observations(x.begin(), n, block.ints(count * sizeof(double)),
                                 block.doubles(), result.begin());
}

// The sorted abscissae and the order (from 0).
// [[Rcpp::export]]
Rcpp::List sorted_and_order(Rcpp::NumericVector x) {
    const int n = x.size();
    Rcpp::NumericVector xs(Rcpp::no_init(n)), spare(Rcpp::no_init(n));
    Rcpp::IntegerVector order(Rcpp::no_init(n));
    kestovane::sort_observations(x.begin(), n, order.begin(), xs.begin(), spare.begin());
    return Rcpp::List::create(xs, order);
}

// out[k] = v[order[k]] for every k, in place; order a permutation of 0 .. n-1.
// [[Rcpp::export]]
void gather_into(Rcpp::NumericVector out, Rcpp::NumericVector v, Rcpp::IntegerVector order) {
    const int n = order.size();
    if (out.size() != n || v.size() != n) Rcpp::stop("out, v and order differ in length");
    const double* in = v.begin();
    const int* o = order.begin();
    double* to = out.begin();
    for (int k = 0; k < n; ++k) {
        if (k < n - ahead) __builtin_prefetch(in + o[k + ahead]);
        to[k] = in[o[k]];
    }
}

// out[order[k]] = v[k] for every k, in place; order a permutation of 0 .. n-1.
// [[Rcpp::export]]
void scatter_into(Rcpp::NumericVector out, Rcpp::NumericVector v, Rcpp::IntegerVector order) {
    const int n = order.size();
    if (out.size() != n || v.size() != n) Rcpp::stop("out, v and order differ in length");
    const double* in = v.begin();
    const int* o = order.begin();
    double* to = out.begin();
    for (int k = 0; k < n; ++k) {
        if (k < n - ahead) __builtin_prefetch(to + o[k + ahead]);
        to[o[k]] = in[k];
    }
}
