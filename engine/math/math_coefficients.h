// Written by scripts/math_coefficients.py (mpmath 1.2.1); do not edit.
// The constants and polynomial coefficients of vector_math_body.h.
#ifndef TAVLIN_ENGINE_MATH_COEFFICIENTS_H
#define TAVLIN_ENGINE_MATH_COEFFICIENTS_H

namespace math_coefficients {

// ln 2 = ln2_hi + ln2_lo, ln2_hi of 42 significant bits.
constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
constexpr double ln2_lo = 0x1.ef35793c76730p-45;
// pi/4 = pi4_1 + pi4_2 + pi4_3 + pi4_4, the first two of 33 bits each.
constexpr double pi4_1 = 0x1.921fb54400000p-1;
constexpr double pi4_2 = 0x1.0b4611a600000p-35;
constexpr double pi4_3 = 0x1.3198a2e037073p-70;
constexpr double pi4_4 = 0x1.129024e088a68p-124;
constexpr double four_over_pi = 0x1.45f306dc9c883p+0;
// pi/2 and pi, each as the nearest double and the rest.
constexpr double pio2_hi = 0x1.921fb54442d18p+0;
constexpr double pio2_lo = 0x1.1a62633145c07p-54;
constexpr double pi_hi = 0x1.921fb54442d18p+1;
constexpr double pi_lo = 0x1.1a62633145c07p-53;
// 1/6 and 1/3 as pairs of doubles.
constexpr double sixth_hi = 0x1.5555555555555p-3;
constexpr double sixth_lo = 0x1.5555555555555p-57;
constexpr double third_hi = 0x1.5555555555555p-2;
constexpr double third_lo = 0x1.5555555555555p-56;

// L(z), highest degree first; fit error 3.11e-18 of L(0) = 1/12
constexpr double log_tail[] = {
    0x1.0c039c49989c6p-20,
    0x1.0fbe95d716020p-18,
    0x1.3b1c355a8f7a2p-16,
    0x1.745cf9048dd95p-14,
    0x1.c71c720159177p-12,
    0x1.2492492476cccp-9,
    0x1.9999999999a38p-7,
    0x1.5555555555555p-4,
};
// A(z), highest degree first; fit error 5.89e-20
constexpr double asin_tail[] = {
    0x1.cecadcca3e765p-6,
    -0x1.6c7082ede9c1ep-6,
    0x1.5299779516f60p-6,
    0x1.27e50f83479f7p-13,
    0x1.001b568c31620p-7,
    0x1.cfd576e6b199bp-8,
    0x1.13e0769b9eb84p-7,
    0x1.3fc949fc43683p-7,
    0x1.7a88d11e157e4p-7,
    0x1.c9998bd324afcp-7,
    0x1.1c4ec51c3bdcep-6,
    0x1.6e8ba2e7f1f38p-6,
    0x1.f1c71c71c8d17p-6,
    0x1.6db6db6db6dabp-5,
    0x1.3333333333333p-4,
};
// T(z), highest degree first; fit error 3.39e-19
constexpr double tan_tail[] = {
    0x1.c5ca829eeb583p-15,
    0x1.80e43d8a94d26p-14,
    0x1.f781bae273e55p-13,
    0x1.3549c0c0e46f2p-11,
    0x1.7da3e2a50e2aep-10,
    0x1.d6d3ce40ae8c9p-9,
    0x1.226e35626e59dp-7,
    0x1.664f4882badc5p-6,
    0x1.ba1ba1ba1ba57p-5,
    0x1.1111111111111p-3,
};

}  // namespace math_coefficients

#endif
