// The package's two computations, as the .Call wrappers of registration.cpp
// call them (solve_tridiag.cpp, pseudo_response.cpp). They are exported from
// the library under these names, outside the namespace of everything else.
#ifndef KESTOVANE_H
#define KESTOVANE_H

#include <Rcpp.h>

Rcpp::NumericVector solve_tridiag(Rcpp::NumericVector a, Rcpp::NumericVector b,
                                  Rcpp::NumericVector c, Rcpp::NumericVector d);
Rcpp::NumericVector ng_pseudo_response_rcpp(Rcpp::NumericVector x,
                                            Rcpp::NumericVector w);

#endif
