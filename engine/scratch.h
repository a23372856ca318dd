// Scratch memory of the engine: every block comes from the host allocator and
// goes back to it before the routine that asked for it returns.
#ifndef TAVLIN_ENGINE_SCRATCH_H
#define TAVLIN_ENGINE_SCRATCH_H

#include <cstddef>
#include <cstdint>

#include "mex.h"

// A block of `count` elements of T from the host allocator; the byte size is
// formed in 64 bits. The contents are undefined until written.
template <typename T>
T* scratch_array(int64_t count) {
    return static_cast<T*>(mxMalloc(static_cast<mwSize>(static_cast<uint64_t>(count) * sizeof(T))));
}

inline void scratch_release(void* block) { mxFree(block); }

#endif
