// Tridiagonal solver: forward elimination and back substitution without
// pivoting (the Thomas algorithm).
#include "kestovane.h"
#include "interrupts.h"
#include "working_memory.h"

#include <memory>

namespace {

// Solves the system of order n >= 2 whose row i holds a[i-1], b[i], c[i].
// The modified right-hand side d' is kept in x, which back substitution then
// overwrites in place: the same operations, one vector fewer. Within a piece,
// each row's c' and d' (and each x in back substitution) is carried to the
// next row in a local rather than read back from memory, which would put a
// store and a reload into the chain of dependent operations that bounds the
// sweep. Each piece starts from the values stored by the last: none is live
// across the chance to interrupt, a call that would force the carried
// values out of registers for the whole loop. Reads of a, c and d are
// sequenced one per statement so that, with checked readers, the warnings
// come in the order the formulas read the elements.
template <class Reader>
void thomas_sweep(Reader a, const double* b, Reader c, Reader d,
                  double* c_prime, double* x, int n) {
    c_prime[0] = c[0] / b[0];
    x[0] = d[0] / b[0];
    for (kestovane::pieces piece(n - 2); piece.next();) { // rows begin + 1 .. end
        const int begin = piece.begin;
        const int end = piece.end;
        double c_prev = c_prime[begin];
        double x_prev = x[begin];
        for (int i = begin + 1; i <= end; ++i) {
            const double den = b[i] - a[i - 1] * c_prev;
            const double c_i = c[i];
            c_prev = c_i / den;
            c_prime[i] = c_prev;
            const double d_i = d[i];
            const double a_i = a[i - 1];
            x_prev = (d_i - a_i * x_prev) / den;
            x[i] = x_prev;
        }
    }
    const int last = n - 1;
    const double d_last = d[last];
    const double a_num = a[last - 1];
    const double a_den = a[last - 1];
    x[last] = (d_last - a_num * x[last - 1]) /
              (b[last] - a_den * c_prime[last - 1]);
    for (kestovane::pieces_downward piece(n - 1); piece.next();) {
        const int low = piece.begin;
        const int high = piece.end;
        double x_next = x[high];
        for (int j = high - 1; j >= low; --j) {
            x_next = x[j] - c_prime[j] * x_next;
            x[j] = x_next;
        }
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
    const std::size_t c_prime_bytes = static_cast<std::size_t>(n - 1) * sizeof(double);
    std::unique_ptr<kestovane::working_block> c_prime;
    try {
        c_prime.reset(new kestovane::working_block(c_prime_bytes));
    } catch (const std::bad_alloc&) {
        throw kestovane::allocation_failure("solve_tridiag",
                                            "a system of order " + std::to_string(n),
                                            static_cast<double>(c_prime_bytes));
    }
    const R_xlen_t off_diagonal = n - 1;
    if (a.size() >= off_diagonal && c.size() >= off_diagonal && d.size() >= n) {
        thomas_sweep(kestovane::raw_reader(a), b.begin(), kestovane::raw_reader(c),
                     kestovane::raw_reader(d), c_prime->doubles(), x_data, n);
    } else {
        thomas_sweep(kestovane::checked_reader(a), b.begin(),
                     kestovane::checked_reader(c), kestovane::checked_reader(d),
                     c_prime->doubles(), x_data, n);
    }
    return x;
}
