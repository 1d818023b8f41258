// The pseudo-response of observations read through views (spline_views.h),
// with c' and gamma stored: the band system eliminated in one forward pass,
// and the product f = W^-1 (Q gamma + g) formed in the backward pass as
// gamma comes up; where a gamma is not finite, the product again from the
// first row to the last, with the zero columns that count.
#include "spline_solve.h"
#include "spline_rows.h"
#include "spline_views.h"
#include "interrupts.h"

#include <cmath>

namespace kestovane {

namespace {

// c'[i] kept at result[place[i]]: where the product writes row i's value,
// so that back substitution, which reads c' downward, frees each place
// before the product, two rows behind it, writes there.
template <class Places>
struct c_prime_at_places {
    double* result;
    Places place;
    double& operator[](int i) const { return result[place[i]]; }
};

// Forward elimination of the whole system (m >= 2): d' into gamma, c' (m - 1)
// into `c_prime` (a pointer, or c_prime_at_places), and gamma[m - 1], the
// solution's last element. Each piece starts from the c' and d' stored by the
// last (interrupts.h).
template <class Abscissae, class Weights, class CPrime>
void eliminate_band_system(Abscissae xs, Weights ws, int n, CPrime c_prime, double* gamma) {
    const int m = n - 2;
    const eliminated<double> first = eliminate_row_0(xs, ws, n);
    c_prime[0] = first.c;
    gamma[0] = first.d;
    auto store = [c_prime, gamma](int i, double c, double d) {
        c_prime[i] = c;
        gamma[i] = d;
    };
    for (pieces piece(m - 2); piece.next();) { // rows begin + 1 .. end
        eliminated<double> row{c_prime[piece.begin], gamma[piece.begin]};
        eliminate_rows(xs, ws, piece.begin + 1, piece.end + 1, row, store);
    }
    const int last = m - 1;
    gamma[last] =
        eliminate_last_row(xs, ws, n, eliminated<double>{c_prime[last - 1], gamma[last - 1]});
}

// The whole system into gamma (m elements), with c' (m - 1) in `c_prime`.
// Returns the index of the lowest non-finite element of gamma, or m.
template <class Abscissae, class Weights>
int solve_band_system(Abscissae xs, Weights ws, int n, double* c_prime, double* gamma) {
    const int m = n - 2;
    if (m == 1) {
        gamma[0] = eliminate_row_0(xs, ws, n).d;
        return std::isfinite(gamma[0]) ? m : 0;
    }
    eliminate_band_system(xs, ws, n, c_prime, gamma);
    const int last = m - 1;
    int first_non_finite = std::isfinite(gamma[last]) ? m : last;
    for (pieces_downward piece(m - 1); piece.next();) {
        double next = gamma[piece.end];
        for (int j = piece.end - 1; j >= piece.begin; --j) {
            next = back_substitute(gamma[j], c_prime[j], next);
            gamma[j] = next;
            if (!std::isfinite(next)) first_non_finite = j;
        }
    }
    return first_non_finite;
}

// f from gamma, row by row from the first, to result[place[k]].
// first_non_finite is the lowest non-finite gamma (m if none): its zero
// column counts in every row k >= first_non_finite + 3, and the first
// non-finite gamma after a row's band counts in that row.
template <class Abscissae, class Weights, class Places>
void scatter_pseudo_response(Abscissae xs, Weights ws, Places place, int n, const double* gamma,
                             int first_non_finite, double* result) {
    const int m = n - 2;
    int next_non_finite = first_non_finite; // the first non-finite gamma after row k's band
    double r_prev = 0.0;                    // r[k-1]
    double alpha_prev = 0.0;                // alpha[k-1]
    // (k + prefetch_distance could overflow for n near 2^31)
    const int announced_end = n - prefetch_distance;
    const auto gamma_of = [gamma](int l) { return gamma[l]; };
    // Rows [from, to), any of them; the carried values in locals for the loop.
    auto any_rows = [&](int from, int to) {
        int next_non_finite_k = next_non_finite;
        double r_before = r_prev;
        double alpha_before = alpha_prev;
        for (int k = from; k < to; ++k) {
            if (k < announced_end) place.announce(result, k + prefetch_distance);
            const spacing_terms at_k = k <= n - 2 ? spacing_terms_at(xs, ws, n, k) : spacing_terms{};
            const double r_k = at_k.r;
            const double alpha_k = at_k.alpha;
            while (next_non_finite_k < m &&
                   (next_non_finite_k <= k || std::isfinite(gamma[next_non_finite_k]))) {
                ++next_non_finite_k;
            }
            const zero_column before = first_non_finite <= k - 3
                                           ? zero_column{true, gamma[first_non_finite]}
                                           : no_zero_column;
            const zero_column after = next_non_finite_k < m
                                          ? zero_column{true, gamma[next_non_finite_k]}
                                          : no_zero_column;
            const product_terms<double> terms{r_before, r_k, alpha_before, alpha_k, ws[k]};
            result[place[k]] = row_value(k, n, terms, gamma_of, before, after);
            r_before = r_k;
            alpha_before = alpha_k;
        }
        next_non_finite = next_non_finite_k;
        r_prev = r_before;
        alpha_prev = alpha_before;
    };
    // Rows k and k + 1 as lanes, from 2 on while k + 1 < to <= n - 2, where
    // every gamma is finite. Returns the first row not done.
    auto inner_row_pairs = [&](int from, int to) {
        double r_before = r_prev;
        double alpha_before = alpha_prev;
        int k = from;
        for (; k + 1 < to; k += 2) {
            if (k + 1 < announced_end) {
                place.announce(result, k + prefetch_distance);
                place.announce(result, k + 1 + prefetch_distance);
            }
            const pair h = spacing(pair{xs[k], xs[k + 1]}, pair{xs[k + 1], xs[k + 2]});
            const pair r = reciprocal(h);
            const pair w{ws[k], ws[k + 1]};
            const pair a = alpha(w, h);
            const product_terms<pair> terms{pair{r_before, r[0]}, r, pair{alpha_before, a[0]}, a, w};
            const pair f = interior_value(terms, pair{gamma[k - 2], gamma[k - 1]},
                                          pair{gamma[k - 1], gamma[k]}, pair{gamma[k], gamma[k + 1]});
            result[place[k]] = f[0];
            result[place[k + 1]] = f[1];
            r_before = r[1];
            alpha_before = a[1];
        }
        r_prev = r_before;
        alpha_prev = alpha_before;
        return k;
    };
    // rows that pairs may cover: [2, n - 2) where every gamma is finite
    const int inner_end = first_non_finite == m ? n - 2 : 0;
    for (pieces piece(n); piece.next();) {
        const int begin = piece.begin;
        const int end = piece.end;
        const int pairs_begin = begin > 2 ? begin : 2;
        const int pairs_end = end < inner_end ? end : inner_end;
        const bool any_pairs = pairs_begin + 1 < pairs_end;
        // (one call of each loop, so that both are inlined and the carried
        // values stay in registers)
        for (int k = begin; k < end;) {
            if (any_pairs && k == pairs_begin) {
                k = inner_row_pairs(k, pairs_end);
            } else {
                const int to = any_pairs && k < pairs_begin ? pairs_begin : end;
                any_rows(k, to);
                k = to;
            }
        }
    }
}

// Row k of the product by row_value, with every gamma finite.
template <class Abscissae, class Weights>
double edge_row(Abscissae xs, const Weights& ws, int n, int k, const double* gamma) {
    // (0 where the row has no such spacing)
    const spacing_terms before = k >= 1 ? spacing_terms_at(xs, ws, n, k - 1) : spacing_terms{};
    const spacing_terms at_k = k <= n - 2 ? spacing_terms_at(xs, ws, n, k) : spacing_terms{};
    const product_terms<double> terms{before.r, at_k.r, before.alpha, at_k.alpha, ws[k]};
    return row_value(k, n, terms, [gamma](int l) { return gamma[l]; }, no_zero_column,
                     no_zero_column);
}

// Back substitution with the product's rows between the edges formed as it
// goes (n >= 5): gamma[j] completes the band of row j + 2, whose value goes to
// its place, which c'[j + 2] has left, while the chain from gamma[j + 1] to
// gamma[j] runs. The product's divisions are off that chain, so they cost
// little beside it, and the product needs no pass of its own. gamma[m - 1] is
// given. The rows written assume every gamma finite; returns whether they
// are (finiteness_term), and where one is not, the caller forms every row
// again.
template <class Abscissae, class Weights, class Places>
bool substitute_back_with_product(Abscissae xs, const Weights& ws, Places place, int n,
                                  c_prime_at_places<Places> c_prime, double* gamma,
                                  double* result) {
    const int m = n - 2;
    gamma[m - 2] = back_substitute(gamma[m - 2], c_prime[m - 2], gamma[m - 1]);
    bool all_finite = std::isfinite(gamma[m - 1]) && std::isfinite(gamma[m - 2]);
    // j from m - 3 down to 0, row j + 2 after each (rows 2 .. n - 3); a piece
    // starts from gamma[end] and gamma[end + 1] and forms r and alpha of row
    // end + 1 again, by the same operations.
    for (pieces_downward piece(m - 2); piece.next();) {
        const int top = piece.end + 1; // the row above the piece's first
        double next = gamma[piece.end];  // gamma[j + 1]
        double above = gamma[top];       // gamma[j + 2]
        spacing_terms row_above = spacing_terms_at(xs, ws, n, top); // r and alpha[j + 2]
        pair finiteness_probe{0.0, 0.0};
        int j = piece.end - 1;
        // two steps at a time: gamma[j] and gamma[j - 1], then rows j + 1 and
        // j + 2 as lanes
        for (; j - 1 >= piece.begin; j -= 2) {
            const double upper = back_substitute(gamma[j], c_prime[j], next);
            gamma[j] = upper;
            const double lower = back_substitute(gamma[j - 1], c_prime[j - 1], upper);
            gamma[j - 1] = lower;
            const pair gamma_low{lower, upper};
            finiteness_probe = finiteness_probe + finiteness_term(gamma_low);
            const pair f =
                interior_value_pair(xs, ws, j + 2, gamma_low, pair{next, above}, row_above);
            result[place[j + 1]] = f[0];
            result[place[j + 2]] = f[1];
            above = upper;
            next = lower;
        }
        all_finite = all_finite && finiteness_probe[0] == 0.0 && finiteness_probe[1] == 0.0;
        if (j == piece.begin) {
            const double value = back_substitute(gamma[j], c_prime[j], next);
            gamma[j] = value;
            all_finite = all_finite && std::isfinite(value);
            const spacing_terms before = spacing_terms_at(xs, ws, n, j + 1);
            const product_terms<double> terms{before.r, row_above.r, before.alpha,
                                              row_above.alpha, ws[j + 2]};
            result[place[j + 2]] = interior_value(terms, value, next, above);
        }
    }
    return all_finite;
}

// The index of the lowest non-finite gamma, or m.
inline int first_non_finite_of(const double* gamma, int m) {
    for (pieces piece(m); piece.next();) {
        for (int j = piece.begin; j < piece.end; ++j) {
            if (!std::isfinite(gamma[j])) return j;
        }
    }
    return m;
}

// The whole pseudo-response, the band system from `band_xs` and the product
// from `xs` (the same abscissae; two views where gamma takes the place of
// the first). c' borrows the result's storage, each element at its row's
// place, so that it is dead before the product writes there.
template <class BandAbscissae, class Abscissae, class Weights, class Places>
void pseudo_response(BandAbscissae band_xs, Abscissae xs, Weights ws, Places place, int n,
                     double* gamma, double* result) {
    if (n < 5) {
        const int first_non_finite = solve_band_system(band_xs, ws, n, result, gamma);
        scatter_pseudo_response(xs, ws, place, n, gamma, first_non_finite, result);
        return;
    }
    const c_prime_at_places<Places> c_prime{result, place};
    eliminate_band_system(band_xs, ws, n, c_prime, gamma);
    if (!substitute_back_with_product(xs, ws, place, n, c_prime, gamma, result)) {
        // zero columns count: every row again, as the plain product forms it
        scatter_pseudo_response(xs, ws, place, n, gamma, first_non_finite_of(gamma, n - 2),
                                result);
        return;
    }
    const int edges[] = {0, 1, n - 2, n - 1};
    for (const int k : edges) result[place[k]] = edge_row(xs, ws, n, k, gamma);
}

} // namespace

void pseudo_response_in_place(const double* x, const double* w, int n, bool reversed_order,
                              double* gamma, double* result) {
    const int last = n - 1;
    if (reversed_order) {
        const reversed xs{x, last};
        if (w) {
            pseudo_response(xs, xs, reversed{w, last}, reversed_places{last}, n, gamma, result);
        } else {
            pseudo_response(xs, xs, unit_weights{}, reversed_places{last}, n, gamma, result);
        }
    } else if (w) {
        pseudo_response(as_stored{x}, as_stored{x}, as_stored{w}, same_places{}, n, gamma, result);
    } else {
        pseudo_response(as_stored{x}, as_stored{x}, unit_weights{}, same_places{}, n, gamma,
                        result);
    }
}

// The band system from the sorted abscissae, d' and then gamma taking their
// place (row i is done with xs[i] before d'[i] is written), c' in the
// result at each row's place in input order; the product reads the
// abscissae and weights through the order.
void pseudo_response_through_order(const double* x, const double* w, const int* order,
                                   double* xs, int n, double* result) {
    const through_order abscissae{x, order};
    if (w) {
        pseudo_response(as_stored{xs}, abscissae, through_order{w, order}, ordered_places{order},
                        n, xs, result);
    } else {
        pseudo_response(as_stored{xs}, abscissae, unit_weights{}, ordered_places{order}, n, xs,
                        result);
    }
}

} // namespace kestovane
