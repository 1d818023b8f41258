// Long loops give R a chance to interrupt: Ctrl-C, or a time limit set with
// setTimeLimit(). Plain C++; the check itself is the .Call boundary's
// (registration.cpp).
#ifndef KESTOVANE_INTERRUPTS_H
#define KESTOVANE_INTERRUPTS_H

namespace kestovane {

// Elements of work between two checks: a fraction of a millisecond, and
// nothing to measure beside the work.
constexpr int interrupt_interval = 1 << 16;

// Lets R handle a pending interrupt, which then ends the call by an
// exception: every frame unwinds, and R sees its own interrupt once the
// wrapper is left. R's errors never jump over the caller's frames.
void check_interrupt();

// The pieces [begin, end) of [0, n), in order, with a check before each but
// the first (a short loop never checks):
//   for (pieces piece(n); piece.next();)
//       for (int i = piece.begin; i < piece.end; ++i) ...
class pieces {
public:
    explicit pieces(int n) : n_(n) {}
    bool next() {
        if (end == n_ || n_ <= 0) return false;
        if (end > 0) check_interrupt();
        begin = end;
        end = n_ - begin > interrupt_interval ? begin + interrupt_interval : n_;
        return true;
    }
    int begin = 0;
    int end = 0;

private:
    int n_;
};

// The same from the top down: pieces [begin, end) of [0, n), the highest
// first.
class pieces_downward {
public:
    explicit pieces_downward(int n) : begin(n), end(n), n_(n) {}
    bool next() {
        if (begin <= 0) return false;
        if (begin < n_) check_interrupt();
        end = begin;
        begin = end > interrupt_interval ? end - interrupt_interval : 0;
        return true;
    }
    int begin;
    int end;

private:
    int n_;
};

} // namespace kestovane

#endif
