// The fused-quotient readers and their exhaustive check (read_fused.h),
// compiled with -mavx2 -mfma (GCC, clang) or /arch:AVX2 (MSVC, clang-cl),
// under the rules of a level's unit (level_unit.h): everything it runs is
// defined here, inside its own namespace, and calls out only to intrinsics.
// Contraction stays off (fp_rules.h): the one fused multiply-add is the
// explicit intrinsic. Empty where the build has no AVX2 level
// (simd_support.h).
#include "../simd/fp_rules.h"

#include "read_fused.h"

#include "../simd/simd_support.h"

#ifdef TAVLIN_HAVE_AVX2
#if !defined(__FMA__) && !defined(_MSC_VER)
#error "fused_read_avx2.cpp needs the FMA flags (-mavx2 -mfma, /arch:AVX2)"
#endif
#include <immintrin.h>

namespace fused_quotient_unit {

// Four values of the class from p as doubles.
template <typename T>
inline __m256d load4(const T* p);

// Reads eight bytes, exactly the four values. Widening with sign to int32 and then to double is
// exact, so no rounding happens before the division.
template <>
inline __m256d load4<int16_t>(const int16_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// Widens with zeros, so 65535 stays positive in int32 and the signed conversion to double still
// gives it exactly.
template <>
inline __m256d load4<uint16_t>(const uint16_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// Takes exactly four bytes, so loading the last four values of an array does not read past its
// end; p[0] lands in the lowest lane.
inline __m128i four_bytes(const uint8_t* p) {
    const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                              (static_cast<uint32_t>(p[2]) << 16) |
                                              (static_cast<uint32_t>(p[3]) << 24));
    return _mm_cvtsi32_si128(word);
}
template <>
inline __m256d load4<int8_t>(const int8_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(four_bytes(reinterpret_cast<const uint8_t*>(p))));
}
template <>
inline __m256d load4<uint8_t>(const uint8_t* p) {
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(four_bytes(p)));
}

// x / s as the corrected quotient, r = 1 / s.
inline __m256d quotient4(__m256d x, __m256d s, __m256d r) {
    // The plain product can miss the rounded quotient: for x = 3, s = 10 it gives
    // 0.30000000000000004. The fused step finds the remainder x - q * s, about -4.4e-16, with a
    // single rounding, and adding that times r brings q back to 0.3, as 3 / 10 gives.
    const __m256d q = _mm256_mul_pd(x, r);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(q, s, x), r, q);
}
inline __m128d quotient1(__m128d x, __m128d s, __m128d r) {
    const __m128d q = _mm_mul_sd(x, r);
    return _mm_fmadd_sd(_mm_fnmadd_sd(q, s, x), r, q);
}

inline void prefetch_pixel(const void* first, int64_t bytes) {
    const char* at = static_cast<const char*>(first);
    for (int64_t offset = 0; offset < bytes; offset += 64) _mm_prefetch(at + offset, _MM_HINT_T0);
}

constexpr int32_t read_prefetch_pixels = 8;

// Needs a pixel's bands to lie next to each other, since it loads from values + b without a band
// stride. out is packed from first_x on: its first B doubles belong to first_x, not to the start
// of the row.
template <typename T, bool divide, bool apply_floor>
void read_as(const PixelReader& reader, int32_t y, int32_t first_x, int32_t end_x, double* out) {
    const T* data = static_cast<const T*>(reader.data);
    const int32_t B = reader.B;
    const int32_t W = reader.W;
    const __m256d s = _mm256_set1_pd(reader.scale);
    const __m256d r = _mm256_set1_pd(1.0 / reader.scale);
    const __m256d f = _mm256_set1_pd(reader.floor_value);
    const __m128d s1 = _mm_set_sd(reader.scale);
    const __m128d r1 = _mm_set_sd(1.0 / reader.scale);
    const __m128d f1 = _mm_set_sd(reader.floor_value);
    const int64_t row = static_cast<int64_t>(y) * reader.y_stride;
    const uint8_t* row_mask = reader.mask != nullptr ? reader.mask + static_cast<int64_t>(y) * W : nullptr;
    const int64_t pixel_bytes = static_cast<int64_t>(B) * static_cast<int64_t>(sizeof(T));
    for (int32_t x = first_x; x < end_x; ++x, out += B) {
        // Bounded by the row's width, not end_x, so it may fetch pixels past this call's range but
        // none past the row's end.
        if (x + read_prefetch_pixels < W) {
            prefetch_pixel(data + row + static_cast<int64_t>(x + read_prefetch_pixels) * reader.x_stride,
                           pixel_bytes);
        }
        // A masked pixel still fills its B places, and the loop's out += B runs on continue, so
        // later pixels keep their position.
        if (row_mask != nullptr && row_mask[x] == 0) {
            for (int32_t b = 0; b < B; ++b) out[b] = 0.0;
            continue;
        }
        const T* values = data + row + static_cast<int64_t>(x) * reader.x_stride;
        int32_t b = 0;
        // With B = 10 this handles bands 0 to 3 and 4 to 7, leaving 8 and 9 to the loop below.
        for (; b + 4 <= B; b += 4) {
            __m256d v = load4<T>(values + b);
            if (divide) v = quotient4(v, s, r);
            // Comes after the division, so the floor is in scaled units. The comparison is strict
            // and false for NaN, which therefore passes through.
            if (apply_floor) v = _mm256_blendv_pd(v, f, _mm256_cmp_pd(v, f, _CMP_LT_OQ));
            _mm256_storeu_pd(out + b, v);
        }
        // Uses the same fused steps as the groups of four, so a band's result does not depend on
        // which loop reaches it.
        for (; b < B; ++b) {
            __m128d v = _mm_set_sd(static_cast<double>(values[b]));
            if (divide) v = quotient1(v, s1, r1);
            if (apply_floor) v = _mm_blendv_pd(v, f1, _mm_cmplt_sd(v, f1));
            _mm_store_sd(out + b, v);
        }
    }
}

// Settles both choices once per call, so the pixel loops carry no test for them; a scale of 1
// skips the division altogether.
template <typename T>
void read(const PixelReader& reader, int32_t y, int32_t first_x, int32_t end_x, double* out) {
    if (reader.scale != 1.0) {
        if (reader.apply_floor) read_as<T, true, true>(reader, y, first_x, end_x, out);
        else read_as<T, true, false>(reader, y, first_x, end_x, out);
    } else {
        if (reader.apply_floor) read_as<T, false, true>(reader, y, first_x, end_x, out);
        else read_as<T, false, false>(reader, y, first_x, end_x, out);
    }
}

// The pairs whose quotient (corrected, or x * r alone) differs from x / s.
template <bool corrected>
int64_t mismatches(int32_t first_scale, int32_t end_scale) {
    int64_t count = 0;
    const __m256d step = _mm256_set1_pd(4.0);
    // Whole scales suffice for a scale from plan_preparation: it is 1 or the cube's largest
    // magnitude, which is whole for integer classes.
    for (int32_t scale = first_scale; scale < end_scale; ++scale) {
        const __m256d s = _mm256_set1_pd(static_cast<double>(scale));
        const __m256d r = _mm256_set1_pd(1.0 / static_cast<double>(scale));
        // The range spans all values of the four classes read here. Steps of 4 are exact in
        // double, and the last group is 65532 to 65535.
        __m256d x = _mm256_setr_pd(-32768.0, -32767.0, -32766.0, -32765.0);
        // -32768 .. 65535: 98304 values, four at a time.
        for (int32_t i = 0; i < 98304 / 4; ++i, x = _mm256_add_pd(x, step)) {
            const __m256i fused = _mm256_castpd_si256(corrected ? quotient4(x, s, r) : _mm256_mul_pd(x, r));
            const __m256i divided = _mm256_castpd_si256(_mm256_div_pd(x, s));
            // Compares bit patterns, so even a difference in the last bit counts. Each lane gives
            // one bit: same = 13 (binary 1101) adds one mismatch, for lane 1.
            const int same = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(fused, divided)));
            count += (same & 1) == 0;
            count += (same & 2) == 0;
            count += (same & 4) == 0;
            count += (same & 8) == 0;
        }
    }
    return count;
}

}  // namespace fused_quotient_unit

// Offers only classes whose values lie in the range that mismatches checks; for any other the
// caller gets null and must read another way.
PixelRead fused_quotient_reader(tavlin::ElementType type) {
    switch (type) {
        case tavlin::element_int8: return fused_quotient_unit::read<int8_t>;
        case tavlin::element_uint8: return fused_quotient_unit::read<uint8_t>;
        case tavlin::element_int16: return fused_quotient_unit::read<int16_t>;
        case tavlin::element_uint16: return fused_quotient_unit::read<uint16_t>;
        default: return nullptr;
    }
}

int64_t fused_quotient_mismatches(int32_t first_scale, int32_t end_scale) {
    return fused_quotient_unit::mismatches<true>(first_scale, end_scale);
}

int64_t uncorrected_quotient_mismatches(int32_t first_scale, int32_t end_scale) {
    return fused_quotient_unit::mismatches<false>(first_scale, end_scale);
}

#else

PixelRead fused_quotient_reader(tavlin::ElementType) { return nullptr; }

// -1 cannot be a count, so it keeps "not checked" apart from 0, "no mismatch".
int64_t fused_quotient_mismatches(int32_t, int32_t) { return -1; }

int64_t uncorrected_quotient_mismatches(int32_t, int32_t) { return -1; }

#endif
