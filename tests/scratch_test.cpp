#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "engine/base/scratch.h"
#include "engine_support.h"

namespace {

// An allocator that records the order of its calls and can be told to fail.
struct Recorder {
    std::vector<void*> allocated;
    std::vector<void*> released;
    int allocations_left = 1000;
};

void* recorded_allocate(size_t bytes, void* context) {
    Recorder& r = *static_cast<Recorder*>(context);
    if (r.allocations_left-- <= 0) return nullptr;
    r.allocated.push_back(::operator new(bytes));
    return r.allocated.back();
}

void recorded_release(void* block, void* context) {
    static_cast<Recorder*>(context)->released.push_back(block);
    ::operator delete(block);
}

// Blocks are usable, aligned, and all go back, newest first, when the
// workspace ends; release_all empties it for reuse.
TEST(Workspace, ReleasesEveryBlockNewestFirst) {
    Recorder r;
    const ScratchAllocator allocator{recorded_allocate, recorded_release, &r};
    {
        Workspace workspace(allocator);
        double* a = workspace.array<double>(3);
        int32_t* b = workspace.array<int32_t>(0);
        uint8_t* c = workspace.array<uint8_t>(5);
        a[2] = 1.5;
        c[4] = 7;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
        EXPECT_NE(static_cast<void*>(a), static_cast<void*>(b));
        workspace.release_all();
        EXPECT_EQ(r.released, (std::vector<void*>{r.allocated[2], r.allocated[1], r.allocated[0]}));
        workspace.array<double>(1);
    }
    ASSERT_EQ(r.released.size(), 4u);
    EXPECT_EQ(r.released[3], r.allocated[3]);
}

// An allocator that returns no block, and a size no allocator can serve, end
// in std::bad_alloc with the blocks taken so far still returned.
TEST(Workspace, FailedAllocationThrowsAndKeepsNoBlock) {
    CountingAllocator counts;
    Recorder r;
    r.allocations_left = 2;
    {
        Workspace workspace(ScratchAllocator{recorded_allocate, recorded_release, &r});
        workspace.array<double>(4);
        workspace.array<double>(4);
        EXPECT_THROW(workspace.array<double>(4), std::bad_alloc);
    }
    EXPECT_EQ(r.released.size(), 2u);
    {
        Workspace workspace(counts.allocator());
        workspace.array<double>(1);
        // Sizes past the 64-bit range, past it with the block's header, and
        // a negative count never reach the allocator.
        EXPECT_THROW(workspace.array<double>(INT64_MAX), std::bad_alloc);
        EXPECT_THROW(workspace.array<double>(static_cast<int64_t>(UINT64_MAX / 8)), std::bad_alloc);
        EXPECT_THROW(workspace.array<double>(-1), std::bad_alloc);
        EXPECT_EQ(counts.allocations, 1u);
    }
    EXPECT_EQ(counts.live_blocks, 0u);
}

}  // namespace
