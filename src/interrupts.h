// R's chance to interrupt a long call (Ctrl-C, or a time limit set with
// setTimeLimit()). Plain C++; the check itself is the .Call boundary's
// (registration.cpp).
//
// The rule every long loop keeps: R gets its chance after about
// interrupt_interval elements of work, and no value that the loop carries
// from step to step in a register is live across the chance. The check is a
// call the compiler cannot see into, so a value live across it would be
// saved and restored around it, or kept out of registers for the whole loop,
// which puts memory into the chain of dependent operations that bounds the
// loop. Hence the two forms below:
//   - `pieces` for loops of equal steps: the loop runs in pieces of an
//     interval with no check inside one, and each piece starts from what the
//     last one stored;
//   - `work_counter` for loops whose steps cost unequal work (a bucket, a
//     group, a key that moves past others) or that go block by block: each
//     step adds its work, and the check comes once an interval's worth is
//     done, between two steps. What is live there is saved once a check, not
//     once a row: indices, or a block's state (the solve by blocks carries
//     one row's c' and d' from block to block).
// (Faulting pages in goes by bytes, not elements: working_memory.h checks
// after each piece of 2 MB, whose faults take about as long as an interval.)
#ifndef KESTOVANE_INTERRUPTS_H
#define KESTOVANE_INTERRUPTS_H

namespace kestovane {

// Elements of work between two chances: a fraction of a millisecond, and
// little to measure beside the work.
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

// Work done since R's last chance, for loops of unequal steps:
//   work_counter work;
//   for (...) { work.add(cost of this step); ... }
// A step's cost is in elements, as near as the loop can tell (a bucket's
// size, the places a key moves).
class work_counter {
public:
    void add(int elements) {
        // (compared before adding, so that a step of up to 2^31 - 1
        // elements cannot overflow the count)
        if (elements < interrupt_interval - done_) {
            done_ += elements;
            return;
        }
        done_ = 0;
        check_interrupt();
    }

private:
    int done_ = 0;
};

} // namespace kestovane

#endif
