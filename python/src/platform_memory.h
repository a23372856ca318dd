// The Python extension's memory, the one part of it that differs between
// operating systems: aligned blocks with the huge-page advice Linux takes,
// and the scratch allocator of a call built on them. No pybind11 here, so
// that every build (the cross builds too) compiles and tests it.
#ifndef TAVLIN_PYTHON_PLATFORM_MEMORY_H
#define TAVLIN_PYTHON_PLATFORM_MEMORY_H

#include <cstddef>
#include <new>

#include "tavlin/workspace.h"

using tavlin::ScratchAllocator;

// What scratch_allocator throws when memory runs out: a std::bad_alloc (its
// text unchanged) that also tells the size of the block asked for.
struct ScratchShortage : std::bad_alloc {
    explicit ScratchShortage(size_t bytes_asked) : bytes(bytes_asked) {}
    size_t bytes;
};

// A block of at least `bytes` bytes (0 is served as 1) whose address is a
// multiple of `alignment`, a power of two no smaller than sizeof(void*);
// nullptr when memory runs out. Released by release_aligned_block only.
void* aligned_block(size_t bytes, size_t alignment);

// Gives back a block of aligned_block; nullptr is ignored.
void release_aligned_block(void* block);

// Asks the system to back the block with huge pages; true where it took the
// advice (Linux with transparent huge pages on request), false where there is
// no such advice or it was refused. Never changes the block's contents.
bool advise_huge_pages(void* block, size_t bytes);

// The allocator of every call: plain memory (the engine runs without the GIL,
// so Python's allocators are out), blocks of the image's size on 2 MiB
// boundaries with huge pages asked for, ScratchShortage (a std::bad_alloc)
// when memory runs out.
ScratchAllocator scratch_allocator();

#endif
