// The engine's log, acos and tan over arrays at each vector level
// (LevelKernels::math_lanes, vector_math_lanes_body.h): every level gives the
// bits of the one-lane functions of tavlin_math.h, argument by argument.
#ifndef TAVLIN_ENGINE_VECTOR_MATH_H
#define TAVLIN_ENGINE_VECTOR_MATH_H

#include <cstdint>

enum MathFunction : int32_t { math_log = 0, math_acos = 1, math_tan = 2 };

#endif
