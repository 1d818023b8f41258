// Working memory of a call: one block per call, fresh pages faulted in ahead
// of use, and a hint for reads and writes that fall anywhere in memory. Plain
// C++, no R (but for the chance to interrupt, interrupts.h).
#ifndef KESTOVANE_WORKING_MEMORY_H
#define KESTOVANE_WORKING_MEMORY_H

#include "interrupts.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestovane {

namespace detail {

constexpr std::size_t page_size = 4096;

// Faults in the pages of [data, data + bytes), a piece at a time with a
// chance to interrupt in between: first writes scattered across a block
// would otherwise fault in (and have zeroed) many pages at once, where R
// cannot interrupt. The kernel populates a range in one call
// (MADV_POPULATE_WRITE, Linux 5.14 on), which costs less than a fault per
// page; elsewhere, and where it refuses, a write per page does (so what the
// range held is not kept). A piece's faults take about as long as an
// interval of work (interrupts.h).
inline void fault_in(void* data, std::size_t bytes) {
    constexpr std::size_t piece = std::size_t(2) << 20;
    unsigned char* const begin = static_cast<unsigned char*>(data);
    for (std::size_t offset = 0; offset < bytes; offset += piece) {
        if (offset > 0) check_interrupt();
        const std::size_t length = bytes - offset < piece ? bytes - offset : piece;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (madvise(begin + offset, length, MADV_POPULATE_WRITE) == 0) continue;
#endif
        volatile unsigned char* bytes_here = begin + offset;
        for (std::size_t k = 0; k < length; k += page_size) bytes_here[k] = 0;
    }
}

} // namespace detail

// The whole pages within [data, data + bytes), faulted in ahead of use (see
// detail::fault_in), their contents not kept; nothing for a range too short
// to be worth it. For memory the call did not allocate itself, such as its
// result, before anything is written there.
inline void fault_in_pages(void* data, std::size_t bytes) {
    if (bytes < (std::size_t(1) << 20)) return;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + detail::page_size - 1) & ~(detail::page_size - 1);
    const std::uintptr_t last = (start + bytes) & ~(detail::page_size - 1);
    if (last > first) detail::fault_in(reinterpret_cast<void*>(first), last - first);
}

// An uninitialised block of `bytes` bytes, aligned for any type, freed with
// the object; std::bad_alloc when it cannot be had.
//
// A block small enough for the C library to keep is served from its heap,
// and the next call of the same size gets the same pages back. On Linux, a
// larger one (32 MB and more: glibc maps such blocks afresh and returns them
// on free) is mapped directly and faulted in ahead of use, on huge pages
// where they come cheaper than small ones; elsewhere every block comes from
// the heap. Which are cheaper depends on the
// moment (huge pages just freed come back cheaply; fresh ones may first have
// to be assembled, or be backed by a virtual machine's host, and cost more
// than the small pages they replace), so the first piece is faulted in on
// huge pages and the second on small ones, and the rest of the block takes
// whichever was faster; on huge pages, only as long as each piece still
// costs less than the small one did, as the huge pages at hand can run out
// part way through a large block.
class working_block {
public:
    explicit working_block(std::size_t bytes) : bytes_(bytes) {
#if defined(__linux__)
        if (bytes >= mapped_size) {
            void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapping == MAP_FAILED) throw std::bad_alloc();
            data_ = mapping;
            mapped_ = true;
            try {
                fault_in_on_the_cheaper_pages();
            } catch (...) {
                munmap(data_, bytes_);
                throw;
            }
            return;
        }
#endif
        data_ = ::operator new(bytes);
    }
    ~working_block() {
#if defined(__linux__)
        if (mapped_) {
            munmap(data_, bytes_);
            return;
        }
#endif
        ::operator delete(data_);
    }
    working_block(const working_block&) = delete;
    working_block& operator=(const working_block&) = delete;

    double* doubles() const { return static_cast<double*>(data_); }
    int* ints(std::size_t offset) const {
        return reinterpret_cast<int*>(static_cast<unsigned char*>(data_) + offset);
    }

private:
    static constexpr std::size_t mapped_size = std::size_t(32) << 20;

#if defined(__linux__)
    void fault_in_on_the_cheaper_pages() {
        unsigned char* const bytes = static_cast<unsigned char*>(data_);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
        // (whole huge pages, 2 MB each, within the block)
        constexpr std::size_t huge = std::size_t(2) << 20;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(bytes);
        const std::size_t lead = ((start + huge - 1) & ~(huge - 1)) - start;
        if (bytes_ >= lead + 4 * huge) {
            unsigned char* const probe = bytes + lead;
            const bool hinted = madvise(probe, bytes_ - lead, MADV_HUGEPAGE) == 0 &&
                                madvise(probe + huge, huge, MADV_NOHUGEPAGE) == 0;
            if (hinted) {
                const double on_huge = seconds_to_fault_in(probe, huge);
                const double on_small = seconds_to_fault_in(probe + huge, huge);
                unsigned char* const rest = probe + 2 * huge;
                const std::size_t rest_bytes = bytes_ - lead - 2 * huge;
                detail::fault_in(bytes, lead);
                if (on_huge < on_small) {
                    fault_in_while_cheaper(rest, rest_bytes, on_small);
                } else {
                    madvise(rest, rest_bytes, MADV_NOHUGEPAGE);
                    detail::fault_in(rest, rest_bytes);
                }
                return;
            }
        }
#endif
        detail::fault_in(bytes, bytes_);
    }
    // Faults in [data, data + bytes) on huge pages a piece at a time, and the
    // rest on small pages from the first piece that takes longer than
    // `limit` seconds.
    static void fault_in_while_cheaper(unsigned char* data, std::size_t bytes, double limit) {
        constexpr std::size_t piece = std::size_t(2) << 20;
        for (std::size_t offset = 0; offset < bytes; offset += piece) {
            check_interrupt();
            const std::size_t length = bytes - offset < piece ? bytes - offset : piece;
            if (seconds_to_fault_in(data + offset, length) > limit) {
                const std::size_t done = offset + length;
                if (done < bytes) {
                    madvise(data + done, bytes - done, MADV_NOHUGEPAGE);
                    detail::fault_in(data + done, bytes - done);
                }
                return;
            }
        }
    }
    static double seconds_to_fault_in(unsigned char* data, std::size_t bytes) {
        const auto start = std::chrono::steady_clock::now();
        detail::fault_in(data, bytes);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
#endif

    std::size_t bytes_;
    void* data_ = nullptr;
    bool mapped_ = false;
};

// A hint that `address` will soon be read or written: the line is brought
// into the cache either way (a read hint, which every processor has).
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void) address;
#endif
}

} // namespace kestovane

#endif
