// Scratch memory of a call. The engine includes no host header: every block
// comes from the allocator the host plugs in (a MEX gateway plugs in mxMalloc
// and mxFree, so that the host reclaims a failed call's memory), and a
// Workspace owns the blocks of one call and returns them all when it goes out
// of scope, on the normal path and when the host's allocator throws. The
// arrays a call hands back (seed positions) live in the workspace it was
// given, until that workspace releases them.
#ifndef TAVLIN_PUBLIC_WORKSPACE_H
#define TAVLIN_PUBLIC_WORKSPACE_H

#include <cstddef>
#include <cstdint>

namespace tavlin {

// How a host hands out and takes back memory. allocate returns a block of at
// least `bytes` bytes aligned for any scalar type, or does not return (it
// throws or ends the call the host's way); it may be asked for 0 bytes. A
// null block is taken as std::bad_alloc.
struct ScratchAllocator {
    void* (*allocate)(size_t bytes, void* context);
    void (*release)(void* block, void* context);
    void* context;
};

// operator new and delete: std::bad_alloc when memory runs out.
ScratchAllocator standard_allocator();

// The blocks of one call, released in reverse order of their allocation when
// the workspace is destroyed (or by release_all). Not copyable; not shared
// between threads (the engine allocates on the calling thread only).
class Workspace {
public:
    explicit Workspace(const ScratchAllocator& allocator);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // count elements of T, contents undefined; the byte size is formed in 64
    // bits. A count below 0 or whose size does not fit in memory throws
    // std::bad_alloc, as a failed allocation does.
    template <typename T>
    T* array(int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > UINT64_MAX / sizeof(T)) throw_size_error();
        return static_cast<T*>(allocate_bytes(static_cast<uint64_t>(count) * sizeof(T)));
    }

    // Releases every block now; the workspace may be used again.
    void release_all();

    const ScratchAllocator& allocator() const { return allocator_; }

private:
    void* allocate_bytes(uint64_t bytes);
    [[noreturn]] static void throw_size_error();

    ScratchAllocator allocator_;
    // The newest block's header; each header links to the one before it.
    struct BlockHeader* newest_ = nullptr;
};

}  // namespace tavlin

#endif
