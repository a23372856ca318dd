#include "platform_memory.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

void* aligned_block(size_t bytes, size_t alignment) {
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    // The C runtime's aligned heap; its blocks go back through _aligned_free.
    return _aligned_malloc(bytes, alignment);
#else
    // malloc already aligns for every scalar type; free takes both kinds back.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
    void* block = nullptr;
    return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
#endif
}

void release_aligned_block(void* block) {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

bool advise_huge_pages(void* block, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    return madvise(block, bytes, MADV_HUGEPAGE) == 0;
#else
    (void)block;
    (void)bytes;
    return false;
#endif
}

namespace {

// Blocks from this size up are the image and its per-pixel arrays, which
// the engine reads window by window: on 2 MiB pages (where the system grants
// them on request, as numpy asks for its own large arrays) their reads miss
// the TLB far less often.
constexpr size_t large_block = size_t(4) << 20;
constexpr size_t huge_page = size_t(2) << 20;

void* scratch_allocate(size_t bytes, void*) {
    const bool large = bytes >= large_block;
    void* block = aligned_block(bytes, large ? huge_page : alignof(std::max_align_t));
    if (block == nullptr) throw ScratchShortage(bytes);
    if (large) advise_huge_pages(block, bytes);  // advice only: a refusal changes nothing
    return block;
}

void scratch_release(void* block, void*) { release_aligned_block(block); }

}  // namespace

ScratchAllocator scratch_allocator() {
    ScratchAllocator allocator;
    allocator.allocate = scratch_allocate;
    allocator.release = scratch_release;
    allocator.context = nullptr;
    return allocator;
}
