// The recorded results of the engine's log, acos and tan at fixed arguments
// (golden_math_probes.cpp, written by tavlin_record_math_probes from the
// functions themselves): checked to the bit on every platform in
// golden_outputs_test.cpp and against MPFR in math_accuracy_test.cpp.
#ifndef TAVLIN_TESTS_GOLDEN_MATH_PROBES_H
#define TAVLIN_TESTS_GOLDEN_MATH_PROBES_H

#include <cstdint>

#include "engine/math/vector_math.h"

struct GoldenMathProbe {
    MathFunction function;
    uint64_t argument_bits, result_bits;
};

// Arguments per function: math_arguments(f, probes_per_function,
// probe_seed + f).
constexpr int32_t probes_per_function = 1200;
constexpr uint64_t probe_seed = 0x901de40;

extern const GoldenMathProbe golden_math_probes[3 * probes_per_function];

#endif
