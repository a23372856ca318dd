#include "math_arguments.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct Generator {
    uint64_t state;
    uint64_t next() {
        // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A double in [0, 1) with 53 random bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    // 2^e for a whole e in [lo, hi].
    double power(int lo, int hi) { return std::ldexp(1.0, lo + static_cast<int>(next() % (hi - lo + 1))); }
};

double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

constexpr double pi = 0x1.921fb54442d18p+1;

double log_argument(Generator& g) {
    switch (g.next() % 4) {
        case 0: {
            // Positive finite doubles, every exponent alike.
            double x;
            do x = from_bits(g.next() >> 1);
            while (!(x < std::numeric_limits<double>::infinity()));
            return x;
        }
        case 1: {
            const double offset = g.unit() * g.power(-60, -4);
            return g.next() % 2 ? 1.0 + offset : 1.0 - offset;
        }
        case 2: return (1.0 + g.unit()) * g.power(-12, 11);
        default: return 0.5 + 1.5 * g.unit();
    }
}

double acos_argument(Generator& g) {
    const double sign = g.next() % 2 ? 1.0 : -1.0;
    switch (g.next() % 4) {
        case 0: return 2.0 * g.unit() - 1.0;
        case 1: return sign * (1.0 - g.unit() * g.power(-60, -4));
        case 2: return sign * g.unit() * g.power(-1074, -20);
        default: return sign * (0.5 + (g.unit() - 0.5) * g.power(-50, -3));
    }
}

double tan_argument(Generator& g) {
    switch (g.next() % 5) {
        case 0:
        case 1: return pi * g.unit();
        case 2: return 0.5 * pi + (g.unit() - 0.5) * g.power(-52, -2);
        case 3: return g.next() % 2 ? g.unit() * g.power(-1074, -4) : pi - g.unit() * g.power(-52, -4);
        default: return (2.0 * g.unit() - 1.0) * 0x1p19;
    }
}

}  // namespace

std::vector<double> math_arguments(MathFunction f, int64_t count, uint64_t seed) {
    Generator g{seed};
    std::vector<double> arguments(static_cast<size_t>(count));
    for (double& x : arguments) {
        x = f == math_log ? log_argument(g) : f == math_acos ? acos_argument(g) : tan_argument(g);
    }
    return arguments;
}

std::vector<SpecialCase> special_cases(MathFunction f) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (f) {
        case math_log:
            return {{0.0, -inf}, {-0.0, -inf}, {1.0, 0.0}, {-1.0, nan}, {-0x1p-1074, nan}, {-inf, nan},
                    {inf, inf}, {nan, nan}, {2.0, 0x1.62e42fefa39efp-1}, {0x1p-1074, -0x1.74385446d71c3p+9},
                    {0x1.fffffffffffffp+1023, 0x1.62e42fefa39efp+9}};
        case math_acos:
            return {{1.0, 0.0}, {-1.0, 0x1.921fb54442d18p+1}, {0.0, 0x1.921fb54442d18p+0},
                    {-0.0, 0x1.921fb54442d18p+0}, {0x1.0000000000001p+0, nan}, {-0x1.0000000000001p+0, nan},
                    {2.0, nan}, {inf, nan}, {-inf, nan}, {nan, nan}, {0.5, 0x1.0c152382d7366p+0}};
        default:
            return {{0.0, 0.0}, {-0.0, -0.0}, {inf, nan}, {-inf, nan}, {nan, nan}, {0x1p-1074, 0x1p-1074},
                    {-0x1p-1074, -0x1p-1074}, {0x1.921fb54442d18p+0, 0x1.d02967c31cdb5p+53},
                    {0x1.921fb54442d18p+1, -0x1.1a62633145c07p-53}, {0x1.0000000000001p+19, nan}};
    }
}

const char* math_function_name(MathFunction f) {
    return f == math_log ? "log" : f == math_acos ? "acos" : "tan";
}
