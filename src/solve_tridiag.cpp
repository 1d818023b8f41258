// Tridiagonal solver: forward elimination and back substitution without
// pivoting (the Thomas algorithm).
#include "kestovane.h"

#include <memory>

namespace {

// Solves the system of order n >= 2 whose row i holds a[i-1], b[i], c[i].
// The modified right-hand side d' is kept in x, which back substitution then
// overwrites in place: the same operations, one vector fewer. Reads of a, c
// and d are sequenced one per statement so that, with checked readers, the
// warnings come in the order the formulas read the elements.
template <class Reader>
void thomas_sweep(Reader a, const double* b, Reader c, Reader d,
                  double* c_prime, double* x, int n) {
    c_prime[0] = c[0] / b[0];
    x[0] = d[0] / b[0];
    for (int i = 1; i <= n - 2; ++i) {
        const double den = b[i] - a[i - 1] * c_prime[i - 1];
        const double c_i = c[i];
        c_prime[i] = c_i / den;
        const double d_i = d[i];
        const double a_i = a[i - 1];
        x[i] = (d_i - a_i * x[i - 1]) / den;
    }
    const int last = n - 1;
    const double d_last = d[last];
    const double a_num = a[last - 1];
    const double a_den = a[last - 1];
    x[last] = (d_last - a_num * x[last - 1]) /
              (b[last] - a_den * c_prime[last - 1]);
    for (int j = n - 2; j >= 0; --j) {
        x[j] = x[j] - c_prime[j] * x[j + 1];
    }
}

} // namespace

Rcpp::NumericVector solve_tridiag(Rcpp::NumericVector a, Rcpp::NumericVector b,
                                  Rcpp::NumericVector c, Rcpp::NumericVector d) {
    const int n = kestovane::length_as_int(b.size(), "b");
    if (n == 0) {
        throw std::invalid_argument("b must have at least one element");
    }
    Rcpp::NumericVector x = kestovane::uninitialised_numeric(n);
    double* x_data = x.begin();
    if (n == 1) {
        // A system of order one has no super-diagonal to eliminate.
        x_data[0] = kestovane::checked_reader(d)[0] / b[0];
        return x;
    }
    std::unique_ptr<double[]> c_prime(new double[n - 1]);
    const R_xlen_t off_diagonal = n - 1;
    if (a.size() >= off_diagonal && c.size() >= off_diagonal && d.size() >= n) {
        thomas_sweep(kestovane::raw_reader(a), b.begin(), kestovane::raw_reader(c),
                     kestovane::raw_reader(d), c_prime.get(), x_data, n);
    } else {
        thomas_sweep(kestovane::checked_reader(a), b.begin(),
                     kestovane::checked_reader(c), kestovane::checked_reader(d),
                     c_prime.get(), x_data, n);
    }
    return x;
}
