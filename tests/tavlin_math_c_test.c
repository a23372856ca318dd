/* Links the shared library tavlin (the C interface) from C and checks a few of its
 * results to the bit: the C standard's special values and correctly rounded
 * results (MPFR's) at a few arguments. Exits 0 when every check holds. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tavlin/tavlin_math.h"

static uint64_t bits(double x) {
    uint64_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

static int failures = 0;

static void check(const char* what, double got, double expected) {
    const int same = isnan(expected) ? isnan(got) : bits(got) == bits(expected);
    if (!same) {
        printf("%s: got %a, expected %a\n", what, got, expected);
        ++failures;
    }
}

int main(void) {
    check("log(1)", tavlin_log(1.0), 0.0);
    check("log(0)", tavlin_log(0.0), -INFINITY);
    check("log(-0)", tavlin_log(-0.0), -INFINITY);
    check("log(-1)", tavlin_log(-1.0), NAN);
    check("log(inf)", tavlin_log(INFINITY), INFINITY);
    check("log(2)", tavlin_log(2.0), 0x1.62e42fefa39efp-1);
    check("log(min subnormal)", tavlin_log(0x1p-1074), -0x1.74385446d71c3p+9);
    check("acos(1)", tavlin_acos(1.0), 0.0);
    check("acos(-1)", tavlin_acos(-1.0), 0x1.921fb54442d18p+1);
    check("acos(0)", tavlin_acos(0.0), 0x1.921fb54442d18p+0);
    check("acos(1.5)", tavlin_acos(1.5), NAN);
    check("acos(0.5)", tavlin_acos(0.5), 0x1.0c152382d7366p+0);
    check("tan(0)", tavlin_tan(0.0), 0.0);
    check("tan(-0)", tavlin_tan(-0.0), -0.0);
    check("tan(inf)", tavlin_tan(INFINITY), NAN);
    check("tan(pi/4 as a double)", tavlin_tan(0x1.921fb54442d18p-1), 0x1.fffffffffffffp-1);
    check("tan(pi/2 as a double)", tavlin_tan(0x1.921fb54442d18p+0), 0x1.d02967c31cdb5p+53);
    check("tan(pi as a double)", tavlin_tan(0x1.921fb54442d18p+1), -0x1.1a62633145c07p-53);
    if (failures == 0) printf("tavlin_math: all checks hold\n");
    return failures == 0 ? 0 : 1;
}
