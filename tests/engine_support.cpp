#include "engine_support.h"

#include <cstring>
#include <new>

namespace {

void* counted_allocate(size_t bytes, void* context) {
    CountingAllocator& counts = *static_cast<CountingAllocator*>(context);
    void* block = ::operator new(bytes);
    ++counts.live_blocks;
    ++counts.allocations;
    return block;
}

void counted_release(void* block, void* context) {
    --static_cast<CountingAllocator*>(context)->live_blocks;
    ::operator delete(block);
}

}  // namespace

ScratchAllocator CountingAllocator::allocator() { return ScratchAllocator{counted_allocate, counted_release, this}; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}
