// How the spline's rows read the observations in sorted order, and where
// each row's value goes: views that give element k of the sorted abscissae
// or weights, and places that give the input index of sorted place k. The
// solves are templates on them, so one source serves input read where it
// lies, reversed, or through the order of a sort. Plain C++.
#ifndef KESTOVANE_SPLINE_VIEWS_H
#define KESTOVANE_SPLINE_VIEWS_H

#include "working_memory.h"

namespace kestovane {

// Reads and writes that fall anywhere in memory are announced this many rows
// ahead, so that several cache misses are in flight.
constexpr int prefetch_distance = 32;

// ---- Views: element k in sorted order ------------------------------------------
//
// prepare(k) is where a view that is filled as it is read gets ready for
// elements up to k + 3; the forward sweep calls it before reading them.

struct as_stored {
    const double* v;
    double operator[](int k) const { return v[k]; }
    void prepare(int) const {}
};
struct reversed {
    const double* v;
    int last;
    double operator[](int k) const { return v[last - k]; }
    void prepare(int) const {}
};
struct unit_weights {
    double operator[](int) const { return 1.0; }
    void prepare(int) const {}
};
struct through_order {
    const double* v;
    const int* order;
    double operator[](int k) const { return v[order[k]]; }
    void prepare(int) const {}
};

// The weights gathered through the order into `ws`, in sorted order, as the
// forward sweep comes to them: the gather's cache misses then overlap the
// sweep's chain of dependent operations instead of adding to it. Later
// passes read ws where it lies (as_stored).
class gathered_weights {
public:
    gathered_weights(double* ws, const double* w, const int* order, int n)
        : ws_(ws), w_(w), order_(order), n_(n) {}
    double operator[](int k) const { return ws_[k]; }
    void prepare(int k) {
        const int end = k < n_ - 4 ? k + 4 : n_;
        for (; filled_ < end; ++filled_) {
            if (filled_ < n_ - prefetch_distance) {
                prefetch(w_ + order_[filled_ + prefetch_distance]);
            }
            ws_[filled_] = w_[order_[filled_]];
        }
    }

private:
    double* ws_;
    const double* w_;
    const int* order_;
    int n_;
    int filled_ = 0;
};

// ---- Places: the input index of sorted place k -----------------------------------

// announce(result, k) tells the memory system of a write to place k some
// rows ahead; only writes through the order, which fall anywhere in memory,
// need it.
struct same_places {
    int operator[](int k) const { return k; }
    void announce(const double*, int) const {}
};
struct reversed_places {
    int last;
    int operator[](int k) const { return last - k; }
    void announce(const double*, int) const {}
};
struct ordered_places {
    const int* order;
    int operator[](int k) const { return order[k]; }
    void announce(const double* result, int k) const { prefetch(result + order[k]); }
};

} // namespace kestovane

#endif
