// The Python extension's platform memory (python/src/platform_memory.cpp),
// run on every target the tests are built for, Windows under Wine included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "python/src/platform_memory.h"

namespace {

bool aligned_to(const void* block, size_t alignment) {
    return reinterpret_cast<uintptr_t>(block) % alignment == 0;
}

// Each block is aligned as asked, holds every byte it was asked for (written
// in full, then read back) and goes back; an empty request still gets a
// block of its own.
TEST(PlatformMemory, AlignedBlocksHoldTheirBytesAndGoBack) {
    struct Request {
        size_t bytes, alignment;
    };
    const Request requests[] = {{0, 16},    {1, sizeof(void*)},       {1000, 64},
                                {4099, 4096}, {(size_t(5) << 20) + 7, size_t(2) << 20}};
    for (const Request& r : requests) {
        SCOPED_TRACE(testing::Message() << r.bytes << " bytes on " << r.alignment);
        unsigned char* block = static_cast<unsigned char*>(aligned_block(r.bytes, r.alignment));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(aligned_to(block, r.alignment));
        const size_t used = r.bytes > 0 ? r.bytes : 1;
        for (size_t i = 0; i < used; ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
        size_t wrong = 0;
        for (size_t i = 0; i < used; ++i) wrong += block[i] != static_cast<unsigned char>(i * 131 + 7);
        EXPECT_EQ(wrong, 0u);
        release_aligned_block(block);
    }
    release_aligned_block(nullptr);
}

// The huge-page advice leaves the contents as they were; only Linux takes it.
TEST(PlatformMemory, HugePageAdviceKeepsTheContents) {
    const size_t bytes = size_t(4) << 20;
    unsigned char* block = static_cast<unsigned char*>(aligned_block(bytes, size_t(2) << 20));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i % 251);
    const bool taken = advise_huge_pages(block, bytes);
#if !defined(__linux__)
    EXPECT_FALSE(taken);
#else
    (void)taken;  // a kernel without transparent huge pages refuses it
#endif
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += block[i] != static_cast<unsigned char>(i % 251);
    EXPECT_EQ(wrong, 0u);
    release_aligned_block(block);
}

// The call's allocator: small blocks aligned for any scalar, those of the
// image's size on 2 MiB boundaries.
TEST(PlatformMemory, ScratchAllocatorAlignsLargeBlocksToHugePages) {
    const ScratchAllocator allocator = scratch_allocator();
    for (size_t bytes : {size_t(0), size_t(24), (size_t(4) << 20) - 1, size_t(4) << 20}) {
        void* block = allocator.allocate(bytes, allocator.context);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(aligned_to(block, bytes >= (size_t(4) << 20) ? size_t(2) << 20 : alignof(std::max_align_t)));
        std::memset(block, 0x5a, bytes);
        allocator.release(block, allocator.context);
    }
}

// A size no system serves: no block, and a std::bad_alloc that tells the
// size asked for (the extension's OutOfMemoryError and its bytes) from the
// call's allocator, for a small block and a huge-page one alike.
TEST(PlatformMemory, RunningOutOfMemoryThrowsBadAllocWithTheSize) {
#if defined(TAVLIN_SANITIZED_BUILD)
    GTEST_SKIP() << "AddressSanitizer stops a process that asks for more memory than exists";
#else
    const ScratchAllocator allocator = scratch_allocator();
    EXPECT_EQ(aligned_block(SIZE_MAX / 2, 64), nullptr);
    EXPECT_EQ(aligned_block(SIZE_MAX / 2, size_t(2) << 20), nullptr);
    EXPECT_THROW(allocator.allocate(SIZE_MAX / 2, allocator.context), std::bad_alloc);
    for (const size_t bytes : {SIZE_MAX / 2, SIZE_MAX / 2 + 12345}) {
        try {
            allocator.allocate(bytes, allocator.context);
            ADD_FAILURE() << "a block of " << bytes << " bytes";
        } catch (const ScratchShortage& shortage) {
            EXPECT_EQ(shortage.bytes, bytes);
            EXPECT_STREQ(shortage.what(), std::bad_alloc().what());  // the text MemoryError had
        }
    }
#endif
}

// A segmentation large enough that its per-pixel arrays take the huge-page
// path gives, on this allocator, the bits it gives on operator new.
TEST(PlatformMemory, TheEngineGivesTheSameBitsOnIt) {
    const int32_t W = 800, H = 700, B = 2;
    std::vector<double> image(static_cast<size_t>(W) * H * B);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            image[p * B] = 1.0 + ((x / 37 + y / 41) % 5) + 0.001 * (x % 7);
            image[p * B + 1] = 2.0 + ((x / 53 + 2 * (y / 29)) % 3) + 0.001 * (y % 5);
        }
    }
    SegmentationInput request;
    request.image = image.data();
    request.W = W;
    request.H = H;
    request.B = B;
    request.K = 300;
    request.m = 0.2;
    request.kind = euclidean_kind;
    request.options.simd_level = call_simd_level(euclidean_kind, simd_best);
    std::vector<int32_t> labels[2];
    std::vector<double> seeds[2];
    const ScratchAllocator allocators[2] = {standard_allocator(), scratch_allocator()};
    for (int i = 0; i < 2; ++i) {
        Workspace workspace(allocators[i]);
        SegmentationOutput result;
        ASSERT_TRUE(segment_image(request, workspace, result));
        labels[i].assign(result.labels, result.labels + static_cast<size_t>(W) * H);
        seeds[i].assign(result.seed_x, result.seed_x + result.seed_count);
        seeds[i].insert(seeds[i].end(), result.seed_y, result.seed_y + result.seed_count);
    }
    EXPECT_EQ(labels[0], labels[1]);
    ASSERT_EQ(seeds[0].size(), seeds[1].size());
    EXPECT_EQ(std::memcmp(seeds[0].data(), seeds[1].data(), seeds[0].size() * sizeof(double)), 0);
}

}  // namespace
