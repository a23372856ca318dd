// Arguments for testing the engine's log, acos and tan: a fixed mix per
// function, the same on every platform (a 64-bit generator and exact
// operations only), weighted toward where the engine calls them and where
// rounding is hard.
#ifndef TAVLIN_TESTS_MATH_ARGUMENTS_H
#define TAVLIN_TESTS_MATH_ARGUMENTS_H

#include <cstdint>
#include <vector>

#include "engine/math/vector_math.h"

// count arguments of f from generator state seed:
//   log:  every positive double by its bit pattern (subnormals included),
//         values within 2^-60 .. 2^-4 of 1 on either side, band ratios in
//         [2^-12, 2^12], [1/2, 2]
//   acos: [-1, 1] evenly, within 2^-60 .. 2^-4 of +1 and -1, tiny and
//         subnormal values of either sign, around +-1/2
//   tan:  [0, pi] evenly (every angle acos gives), near pi/2, near 0
//         (subnormals included) and pi, [-2^19, 2^19]
std::vector<double> math_arguments(MathFunction f, int64_t count, uint64_t seed);

// The C standard's special arguments of f with the result each must give
// (NaN: any NaN).
struct SpecialCase {
    double argument;
    double result;
};
std::vector<SpecialCase> special_cases(MathFunction f);

const char* math_function_name(MathFunction f);

#endif
