// The pixel readers of the 8- and 16-bit integer classes that divide by the
// scale with a corrected quotient of fused multiply-adds, and the exhaustive
// check that this quotient is the division's.
//
// For an integer value x of 16 bits or fewer (-32768 .. 65535) and an
// integer scale s in 1 .. 65535, with r = 1 / s rounded,
//     q = x * r;  q = fma(fma(-q, s, x), r, q)
// gives exactly the rounded quotient x / s: the inner fused multiply-add is
// the exact remainder x - q * s (q lies within an ulp of x / s, so the
// remainder is representable), and the outer one adds the remainder's
// quotient to q with a single rounding. That this lands on the division's
// double for every such pair is not a general theorem; it is checked for
// every one of the 6.4e9 pairs by fused_quotient_mismatches, which the test
// suite runs (tests/fused_quotient_test.cpp). The readers are the one place
// the engine computes with a fused multiply-add (fp_rules.h): compiled in a
// unit of their own with the FMA flags (fused_read_avx2.cpp), run only where the
// processor and its operating system have FMA and AVX, checked against the
// portable division's values before a call uses them (level_check.cpp), and
// given only those classes and scales (own_type_reader, segment_cube.cpp).
// Every other class, scale and level divides.
#ifndef TAVLIN_ENGINE_READ_FUSED_H
#define TAVLIN_ENGINE_READ_FUSED_H

#include <cstdint>

#include "pixel_reader.h"

// The fused-quotient reader of the class (int8, uint8, int16 or uint16), or
// null for any other class or a build without the unit. A scale of 1
// divides nothing, as everywhere. Only to be run where
// fused_multiply_add_available() (simd_level.h) says so.
PixelRead fused_quotient_reader(tavlin::ElementType type);

// The number of pairs (x, s), x = -32768 .. 65535 and s = first_scale ..
// end_scale - 1, for which the corrected quotient differs in any bit from
// x / s; -1 where the unit is not built. Assumes 1 <= first_scale and
// fused_multiply_add_available() (simd_level.h).
int64_t fused_quotient_mismatches(int32_t first_scale, int32_t end_scale);

// The same count for the quotient x * r alone, uncorrected: the test that
// the check sees a quotient that is off.
int64_t uncorrected_quotient_mismatches(int32_t first_scale, int32_t end_scale);

// The largest scale the check covers.
constexpr int32_t fused_quotient_largest_scale = 65535;

#endif
