// What the vector levels' units and the scalar pair terms take from the
// compiler rather than the C++ library, so that a level's unit includes no
// header beyond the freestanding ones (<cstdint>, <cfloat>), the intrinsics
// and the engine's own: the square root (correctly rounded, as IEEE 754 has
// it), the quiet NaN and infinity, the copy of a double's bits, and a
// function that takes every call in its body inline (where a body over
// several vectors at once would otherwise call its log with them in memory).
#ifndef TAVLIN_ENGINE_LEVEL_MATH_H
#define TAVLIN_ENGINE_LEVEL_MATH_H

#if defined(__GNUC__) || defined(__clang__)
#define TAVLIN_SQRT(x) __builtin_sqrt(x)
#define TAVLIN_BIT_COPY(to, from, size) __builtin_memcpy(to, from, size)
#define TAVLIN_INFINITY __builtin_inf()
#define TAVLIN_QUIET_NAN __builtin_nan("")
#define TAVLIN_FLATTEN __attribute__((flatten))
#else
#include <cmath>
#include <cstring>
#include <limits>
#define TAVLIN_SQRT(x) std::sqrt(x)
#define TAVLIN_BIT_COPY(to, from, size) std::memcpy(to, from, size)
#define TAVLIN_INFINITY std::numeric_limits<double>::infinity()
#define TAVLIN_QUIET_NAN std::numeric_limits<double>::quiet_NaN()
#define TAVLIN_FLATTEN
#endif

#endif
