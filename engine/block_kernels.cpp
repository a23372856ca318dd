#include "block_kernels.h"

#include <limits>

#include "simd_vectors.h"

// Each level's kernels, from the one body. The levels below the AVX2 family
// are compiled for the build's own target; the AVX2 and the AVX-512 ones for
// theirs, function by function, and run only where the processor has them.

#define TAVLIN_KERNEL_LEVEL simd_portable
#define TAVLIN_KERNEL_VECTOR PortableVector
#define TAVLIN_KERNEL_TARGET
#define TAVLIN_KERNEL_NAMESPACE portable_kernels
#include "block_kernel_body.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE

#ifdef TAVLIN_HAVE_SSE2
#define TAVLIN_KERNEL_LEVEL simd_sse2
#define TAVLIN_KERNEL_VECTOR Sse2Vector
#define TAVLIN_KERNEL_TARGET
#define TAVLIN_KERNEL_NAMESPACE sse2_kernels
#include "block_kernel_body.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE
#endif

#ifdef TAVLIN_HAVE_AVX2
#define TAVLIN_KERNEL_LEVEL simd_avx2
#define TAVLIN_KERNEL_VECTOR Avx2Vector
#define TAVLIN_KERNEL_TARGET TAVLIN_TARGET("avx2")
#define TAVLIN_KERNEL_NAMESPACE avx2_kernels
#include "block_kernel_body.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE

#define TAVLIN_KERNEL_LEVEL simd_avx512
#define TAVLIN_KERNEL_VECTOR Avx512Vector
#define TAVLIN_KERNEL_TARGET TAVLIN_TARGET("avx512f")
#define TAVLIN_KERNEL_NAMESPACE avx512_kernels
#include "block_kernel_body.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE
#endif
