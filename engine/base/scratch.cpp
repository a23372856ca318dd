#include "../simd/fp_rules.h"

#include "scratch.h"

#include <new>

namespace tavlin {

// Every block carries a header in front of the caller's memory that links it
// to the block allocated before it; 16 bytes keep the caller's memory aligned
// as the host's was.
struct alignas(16) BlockHeader {
    BlockHeader* previous;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps 16-byte alignment");

namespace {

void* standard_allocate(size_t bytes, void*) { return ::operator new(bytes); }

void standard_release(void* block, void*) { ::operator delete(block); }

}  // namespace

ScratchAllocator standard_allocator() {
    ScratchAllocator allocator;
    allocator.allocate = standard_allocate;
    allocator.release = standard_release;
    allocator.context = nullptr;
    return allocator;
}

Workspace::Workspace(const ScratchAllocator& allocator) : allocator_(allocator) {}

Workspace::~Workspace() { release_all(); }

void Workspace::release_all() {
    while (newest_ != nullptr) {
        BlockHeader* previous = newest_->previous;
        allocator_.release(newest_, allocator_.context);
        newest_ = previous;
    }
}

void Workspace::throw_size_error() { throw std::bad_alloc(); }

void* Workspace::allocate_bytes(uint64_t bytes) {
    if (bytes > static_cast<uint64_t>(SIZE_MAX) - sizeof(BlockHeader)) throw std::bad_alloc();
    void* block = allocator_.allocate(static_cast<size_t>(bytes) + sizeof(BlockHeader), allocator_.context);
    if (block == nullptr) throw std::bad_alloc();
    BlockHeader* header = static_cast<BlockHeader*>(block);
    header->previous = newest_;
    newest_ = header;
    return header + 1;
}

}  // namespace tavlin
