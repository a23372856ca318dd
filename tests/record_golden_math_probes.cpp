// Prints tests/golden_math_probes.cpp: the engine's log, acos and tan at
// the probe arguments, to the bit.
//   tavlin_record_math_probes > tests/golden_math_probes.cpp
// Record on any platform: the functions give the same bits everywhere, which
// is what the table checks.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/math/tavlin_math.h"
#include "golden_math_probes.h"
#include "math_arguments.h"

int main() {
    std::printf("// Written by tavlin_record_math_probes (tests/record_golden_math_probes.cpp); do not edit.\n");
    std::printf("#include \"golden_math_probes.h\"\n\n");
    std::printf("const GoldenMathProbe golden_math_probes[3 * probes_per_function] = {\n");
    const char* names[] = {"math_log", "math_acos", "math_tan"};
    for (MathFunction f : {math_log, math_acos, math_tan}) {
        for (double x : math_arguments(f, probes_per_function, probe_seed + f)) {
            const double y = f == math_log ? tavlin_log(x) : f == math_acos ? tavlin_acos(x) : tavlin_tan(x);
            uint64_t xb, yb;
            std::memcpy(&xb, &x, sizeof xb);
            std::memcpy(&yb, &y, sizeof yb);
            std::printf("    {%s, 0x%016" PRIx64 "u, 0x%016" PRIx64 "u},\n", names[f], xb, yb);
        }
    }
    std::printf("};\n");
    return 0;
}
