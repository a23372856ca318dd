// The engine's log, acos and tan: declared in the public header
// tavlin/tavlin_math.h, which the C interface's library exports.
#ifndef TAVLIN_ENGINE_TAVLIN_MATH_H
#define TAVLIN_ENGINE_TAVLIN_MATH_H

#include "../include/tavlin/tavlin_math.h"

#endif
