// Working memory of a call: one block per call, and a hint for reads and
// writes that fall anywhere in memory. Plain C++, no R (but for the chance to
// interrupt, interrupts.h).
#ifndef KESTOVANE_WORKING_MEMORY_H
#define KESTOVANE_WORKING_MEMORY_H

#include "interrupts.h"

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestovane {

// An uninitialised block of `bytes` bytes, aligned for any type, freed with
// the object; std::bad_alloc when it cannot be had.
//
// A block small enough for the C library to keep is served from its heap,
// and the next call of the same size gets the same pages back. A larger one
// (glibc maps blocks over 32 MB afresh and returns them on free) is faulted
// in page by page on every call, which is much of the time of a call at
// n = 10^7. On Linux such a block is mapped directly and asks for
// transparent huge pages: 512 times fewer faults, and fewer TLB misses.
class working_block {
public:
    explicit working_block(std::size_t bytes) : bytes_(bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= mapped_size) {
            void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapping == MAP_FAILED) throw std::bad_alloc();
            madvise(mapping, bytes, MADV_HUGEPAGE); // a hint: failure is harmless
            data_ = mapping;
            mapped_ = true;
            fault_in();
            return;
        }
#endif
        data_ = ::operator new(bytes);
    }
    ~working_block() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped_) {
            munmap(data_, bytes_);
            return;
        }
#endif
        ::operator delete(data_);
    }
    working_block(const working_block&) = delete;
    working_block& operator=(const working_block&) = delete;

    // Doubles from byte `offset` on (a multiple of 8).
    double* doubles(std::size_t offset = 0) const {
        return reinterpret_cast<double*>(static_cast<unsigned char*>(data_) + offset);
    }
    int* ints(std::size_t offset) const {
        return reinterpret_cast<int*>(static_cast<unsigned char*>(data_) + offset);
    }

private:
    static constexpr std::size_t mapped_size = std::size_t(32) << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Touches every page, a piece at a time with a chance to interrupt in
    // between: the first writes would otherwise fault in (and have zeroed)
    // many pages at once, scattered across the block, where R cannot
    // interrupt. A fresh huge page takes about a millisecond here (it is
    // zeroed, and memory may be compacted to find it), so the check comes
    // after each one.
    void fault_in() {
        constexpr std::size_t page = 4096;
        constexpr std::size_t piece = std::size_t(2) << 20;
        volatile unsigned char* bytes = static_cast<unsigned char*>(data_);
        try {
            for (std::size_t offset = 0; offset < bytes_; offset += page) {
                if (offset % piece == 0 && offset > 0) check_interrupt();
                bytes[offset] = 0;
            }
        } catch (...) {
            munmap(data_, bytes_);
            throw;
        }
    }
#endif

    std::size_t bytes_;
    void* data_ = nullptr;
    bool mapped_ = false;
};

// A hint that `address` will be read or written soon.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void) address;
#endif
}

} // namespace kestovane

#endif
