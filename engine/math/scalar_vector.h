// One lane: the operations of the level vector types (simd_vectors.h) on a
// single double, for the one-lane forms of the engine's functions
// (tavlin_math.cpp). Compiled with the build's own flags.
#ifndef TAVLIN_ENGINE_SCALAR_VECTOR_H
#define TAVLIN_ENGINE_SCALAR_VECTOR_H

#include <cstdint>

#include "../simd/level_math.h"

// Lets the templates of vector_math_body.h run on a plain double, with a bool as the mask.
// Arithmetic maps to the built-in operators, while the bit operations pass through a uint64_t and
// back, so that exponent and sign can be edited as integers. The members are static and keep no
// state.
struct ScalarVector {
    typedef double type;
    typedef bool mask;
    static constexpr int width = 1;
    static type zero() { return 0.0; }
    static type broadcast(double x) { return x; }
    static type load(const double* p) { return *p; }
    static void store(double* p, type a) { *p = a; }
    static type add(type a, type b) { return a + b; }
    static type sub(type a, type b) { return a - b; }
    static type mul(type a, type b) { return a * b; }
    static type div(type a, type b) { return a / b; }
    static type sqrt(type a) { return TAVLIN_SQRT(a); }
    static uint64_t bits_of(double x) {
        uint64_t u;
        // Copies the representation, not the value: 1.0 becomes 0x3ff0000000000000.
        TAVLIN_BIT_COPY(&u, &x, sizeof u);
        return u;
    }
    static double of_bits(uint64_t u) {
        double x;
        TAVLIN_BIT_COPY(&x, &u, sizeof x);
        return x;
    }
    static type from_bits(uint64_t u) { return of_bits(u); }
    static type bits_and(type a, type b) { return of_bits(bits_of(a) & bits_of(b)); }
    static type bits_or(type a, type b) { return of_bits(bits_of(a) | bits_of(b)); }
    static type bits_xor(type a, type b) { return of_bits(bits_of(a) ^ bits_of(b)); }
    // An integer sum, so a carry out of the significand raises the exponent field, which
    // log_of_scaled relies on.
    static type bits_add(type a, type b) { return of_bits(bits_of(a) + bits_of(b)); }
    template <int n>
    static type bits_shift_right(type a) {
        // The shift is unsigned, so zeros enter from the left: 1.0 shifted by 52 leaves the
        // integer 1023.
        return of_bits(bits_of(a) >> n);
    }
    static mask less(type a, type b) { return a < b; }
    static mask less_equal(type a, type b) { return a <= b; }
    static mask equal(type a, type b) { return a == b; }
    static mask is_nan(type a) { return a != a; }
    static mask both(mask a, mask b) { return a && b; }
    // vector_log compares this with (1u << 1) - 1u = 1, so a true lane must give exactly 1.
    static unsigned bits(mask m) { return m ? 1u : 0u; }
    static type select(mask m, type a, type b) { return m ? a : b; }
};

#endif
