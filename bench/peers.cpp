// Compiled peers for the benchmarks, built on the fly by bench/bench.R with
// Rcpp::sourceCpp (PKG_LIBS carries LAPACK, BLAS and the Fortran runtime).
// They are measured in the same process as kestovane, so that every figure
// is a ratio rather than an absolute time.
#include <Rcpp.h>
#include <R_ext/Lapack.h>

#include <vector>

// The same rounding as the package: no fused multiply-add, so the plain loop
// does exactly the package's arithmetic and returns the same bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// The Thomas algorithm written the obvious way: raw pointers, c' and d' in
// zero-filled vectors of their own, and a zero-filled result. The arithmetic
// is the package's, operation for operation. Expects n >= 2 and arguments
// of full length.
// [[Rcpp::export]]
Rcpp::NumericVector thomas_plain_loop(Rcpp::NumericVector a, Rcpp::NumericVector b,
                                      Rcpp::NumericVector c, Rcpp::NumericVector d) {
    const int n = static_cast<int>(b.size());
    const double* pa = a.begin();
    const double* pb = b.begin();
    const double* pc = c.begin();
    const double* pd = d.begin();
    std::vector<double> cp(n - 1), dp(n);
    Rcpp::NumericVector x(n);
    double* px = x.begin();
    cp[0] = pc[0] / pb[0];
    dp[0] = pd[0] / pb[0];
    for (int i = 1; i <= n - 2; ++i) {
        const double den = pb[i] - pa[i - 1] * cp[i - 1];
        cp[i] = pc[i] / den;
        dp[i] = (pd[i] - pa[i - 1] * dp[i - 1]) / den;
    }
    dp[n - 1] = (pd[n - 1] - pa[n - 2] * dp[n - 2]) / (pb[n - 1] - pa[n - 2] * cp[n - 2]);
    px[n - 1] = dp[n - 1];
    for (int j = n - 2; j >= 0; --j) px[j] = dp[j] - cp[j] * px[j + 1];
    return x;
}

// LAPACK's tridiagonal solver (Gaussian elimination with partial pivoting).
// dgtsv overwrites all four arrays, so the three bands are copied and the
// right-hand side is copied into the result, which dgtsv turns into x.
// [[Rcpp::export]]
Rcpp::NumericVector lapack_dgtsv(Rcpp::NumericVector a, Rcpp::NumericVector b,
                                 Rcpp::NumericVector c, Rcpp::NumericVector d) {
    int n = static_cast<int>(b.size());
    std::vector<double> dl(a.begin(), a.begin() + (n - 1));
    std::vector<double> dg(b.begin(), b.begin() + n);
    std::vector<double> du(c.begin(), c.begin() + (n - 1));
    Rcpp::NumericVector x(d.begin(), d.begin() + n);
    int nrhs = 1, ldb = n, info = 0;
    F77_CALL(dgtsv)(&n, &nrhs, dl.data(), dg.data(), du.data(), x.begin(), &ldb, &info);
    if (info != 0) Rcpp::stop("dgtsv: info = %d", info);
    return x;
}

// The floor of a call: the same arguments, converted the same way, and
// nothing done with them.
// [[Rcpp::export]]
Rcpp::NumericVector nothing_4(Rcpp::NumericVector a, Rcpp::NumericVector b,
                              Rcpp::NumericVector c, Rcpp::NumericVector d) {
    return d;
}

// [[Rcpp::export]]
Rcpp::NumericVector nothing_2(Rcpp::NumericVector x, Rcpp::NumericVector w) {
    return x;
}
