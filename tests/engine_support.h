// What the engine's tests share: an allocator that keeps count of its live
// blocks, and a bit-for-bit comparison of doubles.
#ifndef TAVLIN_TESTS_ENGINE_SUPPORT_H
#define TAVLIN_TESTS_ENGINE_SUPPORT_H

#include <cstddef>
#include <vector>

#include "engine/base/scratch.h"

// Hands out operator new blocks and counts those not yet released.
struct CountingAllocator {
    size_t live_blocks = 0;
    size_t allocations = 0;
    ScratchAllocator allocator();
};

// Bit-for-bit equality of two arrays of doubles (NaN equals the same NaN).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b);

#endif
