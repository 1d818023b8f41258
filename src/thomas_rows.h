// One row of the Thomas algorithm, the solve of a tridiagonal system by
// forward elimination and back substitution without pivoting: row i holds
// `below` (its sub-diagonal element), `diag`, `above` (its super-diagonal
// element) and `rhs`. Forward elimination carries c' and d' from the first
// row to the last; back substitution turns d' into the solution from the
// last row back to the first.
//
// solve_tridiag() and the spline's band solve both compute every row by
// these functions. They are templates on double or `pair` (two rows as two
// lanes, arithmetic.h); plain C++.
#ifndef KESTOVANE_THOMAS_ROWS_H
#define KESTOVANE_THOMAS_ROWS_H

#include "arithmetic.h"

namespace kestovane {

// c' and d' of one row: what elimination carries to the next.
template <class T>
struct eliminated {
    T c;
    T d;
};

// Row 0: nothing above it to eliminate.
template <class T>
inline eliminated<T> eliminate_first(T diag, T above, T rhs) {
    return eliminated<T>{above / diag, rhs / diag};
}

// A row after the first, from the c' and d' of the row before it; the
// denominator is formed once.
template <class T>
inline eliminated<T> eliminate_next(eliminated<T> before, T below, T diag, T above, T rhs) {
    const T den = diag - below * before.c;
    return eliminated<T>{above / den, (rhs - below * before.d) / den};
}

// The last row, which has no c': its d' is the last element of the solution.
template <class T>
inline T eliminate_last(eliminated<T> before, T below, T diag, T rhs) {
    return (rhs - below * before.d) / (diag - below * before.c);
}

// Back substitution: element j of the solution from d'[j], c'[j] and
// element j + 1.
template <class T>
inline T back_substitute(T d, T c, T next) {
    return d - c * next;
}

} // namespace kestovane

#endif
