#include "vector_math.h"

#include "math_coefficients.h"
#include "simd_vectors.h"

// Each level's array forms, from the one body. As for the block kernels, the
// AVX2 and AVX-512 ones are compiled for their targets, function by function,
// and run only where the processor has them.

#define TAVLIN_KERNEL_LEVEL simd_portable
#define TAVLIN_KERNEL_VECTOR PortableVector
#define TAVLIN_KERNEL_TARGET
#define TAVLIN_KERNEL_NAMESPACE portable_math
#include "vector_math_level.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE

#ifdef TAVLIN_HAVE_SSE2
#define TAVLIN_KERNEL_LEVEL simd_sse2
#define TAVLIN_KERNEL_VECTOR Sse2Vector
#define TAVLIN_KERNEL_TARGET
#define TAVLIN_KERNEL_NAMESPACE sse2_math
#include "vector_math_level.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE
#endif

#ifdef TAVLIN_HAVE_AVX2
#define TAVLIN_KERNEL_LEVEL simd_avx2
#define TAVLIN_KERNEL_VECTOR Avx2Vector
#define TAVLIN_KERNEL_TARGET TAVLIN_TARGET("avx2")
#define TAVLIN_KERNEL_NAMESPACE avx2_math
#include "vector_math_level.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE

#define TAVLIN_KERNEL_LEVEL simd_avx512
#define TAVLIN_KERNEL_VECTOR Avx512Vector
#define TAVLIN_KERNEL_TARGET TAVLIN_TARGET("avx512f")
#define TAVLIN_KERNEL_NAMESPACE avx512_math
#include "vector_math_level.h"
#undef TAVLIN_KERNEL_LEVEL
#undef TAVLIN_KERNEL_VECTOR
#undef TAVLIN_KERNEL_TARGET
#undef TAVLIN_KERNEL_NAMESPACE
#endif
