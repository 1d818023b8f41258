// Tridiagonal solver: forward elimination and back substitution without
// pivoting (the Thomas algorithm), row i holding a[i-1], b[i] and c[i], the
// right-hand side d.
// (first: its pragmas must come before every definition, arithmetic.h)
#include "thomas_rows.h"

#include "kestovane.h"
#include "r_boundary.h"
#include "interrupts.h"
#include "working_memory.h"

#include <memory>

namespace {

using kestovane::back_substitute;
using kestovane::eliminate_first;
using kestovane::eliminate_last;
using kestovane::eliminate_next;
using kestovane::eliminated;

// a, c and d are read through a reader: the plain one where they are long
// enough, else one whose every read at or past the end warns, as R's checked
// indexing does, and reads NA.
class raw_reader {
public:
    explicit raw_reader(const Rcpp::NumericVector& v) : data_(v.begin()) {}
    double operator[](R_xlen_t i) const { return data_[i]; }
    void read_again(R_xlen_t) const {}

private:
    const double* data_;
};

class checked_reader {
public:
    explicit checked_reader(const Rcpp::NumericVector& v)
        : data_(v.begin()), size_(v.size()) {}
    double operator[](R_xlen_t i) const {
        if (i < size_) return data_[i];
        kestovane::warn_out_of_bounds(i, size_);
        return NA_REAL;
    }
    // A second read of an element the formulas read twice: it warns again
    // (the value is the one already read).
    void read_again(R_xlen_t i) const { (*this)[i]; }

private:
    const double* data_;
    R_xlen_t size_;
};

// Solves the system of order n >= 2. d' is kept in x, which back
// substitution then overwrites in place: the same operations, one vector
// fewer. Within a piece, c' and d' (and each element of the solution on the
// way back) are carried from row to row in locals, which keeps a store and a
// reload out of the chain of dependent operations that bounds the loop; each
// piece starts from what the last one stored (interrupts.h). The elements of
// a, c and d are read one per statement, in the order the formulas read
// them, a[i-1] twice (once in the denominator, once for d'), so that a
// checked reader warns once per read, as R's indexing of each does.
template <class Reader>
void thomas_sweep(Reader a, const double* b, Reader c, Reader d, double* c_prime, double* x,
                  int n) {
    const double c_0 = c[0];
    const double d_0 = d[0];
    const eliminated<double> first = eliminate_first(b[0], c_0, d_0);
    c_prime[0] = first.c;
    x[0] = first.d;
    for (kestovane::pieces piece(n - 2); piece.next();) { // rows begin + 1 .. end
        eliminated<double> row{c_prime[piece.begin], x[piece.begin]};
        for (int i = piece.begin + 1; i <= piece.end; ++i) {
            const double below = a[i - 1];
            const double above = c[i];
            const double rhs = d[i];
            a.read_again(i - 1);
            row = eliminate_next(row, below, b[i], above, rhs);
            c_prime[i] = row.c;
            x[i] = row.d;
        }
    }
    const int last = n - 1;
    const double rhs = d[last];
    const double below = a[last - 1];
    a.read_again(last - 1);
    x[last] = eliminate_last(eliminated<double>{c_prime[last - 1], x[last - 1]}, below, b[last],
                             rhs);
    for (kestovane::pieces_downward piece(n - 1); piece.next();) {
        double next = x[piece.end];
        for (int j = piece.end - 1; j >= piece.begin; --j) {
            next = back_substitute(x[j], c_prime[j], next);
            x[j] = next;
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
        x_data[0] = checked_reader(d)[0] / b[0];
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
        thomas_sweep(raw_reader(a), b.begin(), raw_reader(c), raw_reader(d), c_prime->doubles(),
                     x_data, n);
    } else {
        thomas_sweep(checked_reader(a), b.begin(), checked_reader(c), checked_reader(d),
                     c_prime->doubles(), x_data, n);
    }
    return x;
}
