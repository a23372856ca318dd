// TAVLIN's own log, acos and tan, written once over the vector types of
// simd_vectors.h: vector_log<V>, vector_acos<V>, vector_tan<V> take and give
// V::type, lane by lane. Each lane goes through the same IEEE double
// operations in the same order at every width (no fused multiply-add, no
// table, no conversion instruction: the exponent is taken apart and put back
// with bit operations), and the special cases are blended in in the same
// order, so every vector level and every platform gives the same bits.
//
// Included inside a namespace of its own by every unit that runs them: each
// vector level's unit (level_unit.h, over its Vector) and tavlin_math.cpp
// (over the one-lane ScalarVector), so that no unit links another's copy
// (see level_unit.h). math_coefficients.h must come first. No include guard,
// on purpose.
//
// The arithmetic assumes round-to-nearest and gradual underflow (no
// flush-to-zero, no denormals-are-zero), the state the engine runs in.
//
// Accuracy, checked against MPFR in tests/math_accuracy_test.cpp on 10^7
// arguments per function over the domains below: within 1 ulp (0.54 ulp at
// most), and all but one or two in a thousand results the correctly rounded
// ones.
//   log:  every double; log(+-0) = -inf, log(x < 0) = NaN, log(+inf) = +inf.
//   acos: [-1, 1]; acos(1) = +0, acos(|x| > 1) = NaN.
//   tan:  |x| <= 2^19 (the engine needs [0, pi]); tan(+-0) = +-0; larger
//         arguments, +-inf and NaN give NaN.

// Pairs of doubles (hi + lo, |lo| at most half an ulp of hi) and their
// error-free sums and products, after Knuth and Dekker: every step is one
// rounded IEEE operation, so the pairs come out the same everywhere.
template <class V>
struct MathPair {
    typename V::type hi, lo;
};

// s + e == a + b exactly.
template <class V>
inline MathPair<V> two_sum(typename V::type a, typename V::type b) {
    const typename V::type s = V::add(a, b);
    const typename V::type bb = V::sub(s, a);
    const typename V::type e = V::add(V::sub(a, V::sub(s, bb)), V::sub(b, bb));
    return {s, e};
}

// s + e == a + b exactly, given |a| >= |b| (or a == 0).
template <class V>
inline MathPair<V> fast_two_sum(typename V::type a, typename V::type b) {
    const typename V::type s = V::add(a, b);
    return {s, V::sub(b, V::sub(s, a))};
}

// a == hi + lo, each of at most 26 significant bits (Veltkamp), for
// |a| < 2^995.
template <class V>
inline MathPair<V> split(typename V::type a) {
    const typename V::type t = V::mul(a, V::broadcast(134217729.0));
    const typename V::type hi = V::sub(t, V::sub(t, a));
    return {hi, V::sub(a, hi)};
}

// p + e == a * b exactly, barring underflow and overflow (Dekker).
template <class V>
inline MathPair<V> two_product(typename V::type a, typename V::type b) {
    const typename V::type p = V::mul(a, b);
    const MathPair<V> x = split<V>(a);
    const MathPair<V> y = split<V>(b);
    const typename V::type e =
        V::add(V::add(V::add(V::sub(V::mul(x.hi, y.hi), p), V::mul(x.hi, y.lo)), V::mul(x.lo, y.hi)),
               V::mul(x.lo, y.lo));
    return {p, e};
}

// a * b of two pairs, to about 2^-104 of the product.
template <class V>
inline MathPair<V> pair_product(MathPair<V> a, MathPair<V> b) {
    const MathPair<V> p = two_product<V>(a.hi, b.hi);
    const typename V::type cross = V::add(V::mul(a.hi, b.lo), V::mul(a.lo, b.hi));
    return fast_two_sum<V>(p.hi, V::add(p.lo, cross));
}

// a + b of two pairs, to about 2^-104 of the larger.
template <class V>
inline MathPair<V> pair_sum(MathPair<V> a, MathPair<V> b) {
    const MathPair<V> s = two_sum<V>(a.hi, b.hi);
    return fast_two_sum<V>(s.hi, V::add(s.lo, V::add(a.lo, b.lo)));
}

// a / b of two pairs, rounded once to a double.
template <class V>
inline typename V::type pair_quotient(MathPair<V> a, MathPair<V> b) {
    const typename V::type q = V::div(a.hi, b.hi);
    const MathPair<V> p = two_product<V>(q, b.hi);
    const typename V::type rest = V::sub(V::add(V::sub(V::sub(a.hi, p.hi), p.lo), a.lo), V::mul(q, b.lo));
    return V::add(q, V::div(rest, b.hi));
}

// c[0] z^(n-1) + ... + c[n-1], Horner's scheme in doubles.
template <class V, int n>
inline typename V::type polynomial(const double (&c)[n], typename V::type z) {
    typename V::type sum = V::broadcast(c[0]);
    for (int i = 1; i < n; ++i) sum = V::add(V::mul(sum, z), V::broadcast(c[i]));
    return sum;
}

// log x. x = 2^k m with m in [sqrt(1/2), sqrt(2)); then log x = k ln 2 +
// log m, log m = u + u^3 L(u^2) with u = 2f / (2 + f), f = m - 1 (exact).
// u is carried as q + u_lo: with q the rounded quotient, 2f - q (2 + f) =
// 2 (f - q) - q f, where f - q is exact (q / f lies in [0.8, 1.2]) and q f is
// taken exactly as a pair.
// log of the lanes of `scaled`, x scaled into the normal range (see
// vector_log) and scale_exponent the power of 2 it was scaled by, before the
// special cases.
template <class V>
inline typename V::type log_of_scaled(typename V::type scaled, typename V::type scale_exponent) {
    typedef typename V::type D;
    namespace c = math_coefficients;
    // Adding 2^52 (the bits of 1.0 minus those of sqrt(1/2)) carries into the
    // exponent field exactly when the significand is at least sqrt(2)'s.
    const D shifted = V::bits_add(scaled, V::from_bits(0x3ff0000000000000ull - 0x3fe6a09e667f3bcdull));
    // The biased exponent as a small integer, turned into a double by placing
    // it in the significand of 2^52.
    const D biased = V::bits_or(V::template bits_shift_right<52>(shifted), V::from_bits(0x4330000000000000ull));
    const D k = V::sub(V::sub(biased, V::broadcast(0x1p52 + 1023.0)), scale_exponent);
    const D m = V::bits_add(V::bits_and(shifted, V::from_bits(0x000fffffffffffffull)),
                            V::from_bits(0x3fe6a09e667f3bcdull));
    const D f = V::sub(m, V::broadcast(1.0));
    const D q = V::div(V::add(f, f), V::add(V::broadcast(2.0), f));
    const D f_minus_q = V::sub(f, q);
    const MathPair<V> qf = two_product<V>(q, f);
    const D residual = V::sub(V::sub(V::add(f_minus_q, f_minus_q), qf.hi), qf.lo);
    const D u_lo = V::div(residual, V::add(V::broadcast(2.0), f));
    const D v = V::mul(q, q);
    const D tail = V::mul(V::mul(q, v), polynomial<V>(c::log_tail, v));
    // k ln2_hi is exact; the pair (k ln2_hi + q) exactly, then the small terms.
    const MathPair<V> lead = two_sum<V>(V::mul(k, V::broadcast(c::ln2_hi)), q);
    const D small = V::add(V::add(V::add(lead.lo, tail), u_lo), V::mul(k, V::broadcast(c::ln2_lo)));
    return V::add(lead.hi, small);
}

template <class V>
inline typename V::type vector_log(typename V::type x) {
    typedef typename V::type D;
    const D infinity = V::from_bits(0x7ff0000000000000ull);
    // Where every lane is a normal, finite, positive double (the usual case),
    // the scaling below scales nothing and no special case applies: each lane
    // goes through the very operations of the general path, which follows.
    constexpr unsigned all_lanes = V::width >= 32 ? ~0u : (1u << V::width) - 1u;
    const typename V::mask normal =
        V::both(V::less_equal(V::broadcast(0x1p-1022), x), V::less(x, infinity));
    if (V::bits(normal) == all_lanes) return log_of_scaled<V>(x, V::zero());
    // Subnormals are scaled into the normal range first.
    const typename V::mask tiny = V::less(x, V::broadcast(0x1p-1022));
    const D scaled = V::select(tiny, V::mul(x, V::broadcast(0x1p52)), x);
    const D scale_exponent = V::select(tiny, V::broadcast(52.0), V::zero());
    D result = log_of_scaled<V>(scaled, scale_exponent);
    // The special cases, in this order.
    result = V::select(V::equal(x, infinity), infinity, result);
    result = V::select(V::equal(x, V::zero()), V::sub(V::zero(), infinity), result);
    result = V::select(V::less(x, V::zero()), V::from_bits(0x7ff8000000000000ull), result);
    result = V::select(V::is_nan(x), V::add(x, x), result);
    return result;
}

// acos x. asin y = y + y^3 (1/6 + y^2 A(y^2)) for |y| <= 1/2, its first two
// terms as pairs. |x| <= 1/2: acos x = pi/2 - asin x. |x| > 1/2: with
// z = (1 - |x|) / 2 (exact) and y = sqrt(z) as a pair, acos x = 2 asin y for
// x > 0, pi - 2 asin y for x < 0.
template <class V>
inline typename V::type vector_acos(typename V::type x) {
    typedef typename V::type D;
    namespace c = math_coefficients;
    const D a = V::bits_and(x, V::from_bits(0x7fffffffffffffffull));
    const typename V::mask inner = V::less_equal(a, V::broadcast(0.5));
    const typename V::mask negative = V::less(x, V::zero());
    // The outer argument y = sqrt(z) + y_lo, y_lo = (z - sqrt(z)^2) / (2 sqrt(z)).
    const D z_outer = V::mul(V::sub(V::broadcast(1.0), a), V::broadcast(0.5));
    const D root = V::sqrt(z_outer);
    const MathPair<V> root_squared = two_product<V>(root, root);
    const D root_lo = V::div(V::sub(V::sub(z_outer, root_squared.hi), root_squared.lo), V::add(root, root));
    const MathPair<V> x_squared = two_product<V>(x, x);
    const MathPair<V> y = {V::select(inner, x, root), V::select(inner, V::zero(),
                                                                V::select(V::less(V::zero(), root), root_lo,
                                                                          V::zero()))};
    const MathPair<V> z = {V::select(inner, x_squared.hi, z_outer), V::select(inner, x_squared.lo, V::zero())};
    // asin y = y + (y z) / 6 + (y z) z A(z).
    const MathPair<V> yz = pair_product<V>(y, z);
    const MathPair<V> third_term = pair_product<V>(yz, {V::broadcast(c::sixth_hi), V::broadcast(c::sixth_lo)});
    const D rest = V::mul(yz.hi, V::mul(z.hi, polynomial<V>(c::asin_tail, z.hi)));
    const MathPair<V> lead = two_sum<V>(y.hi, third_term.hi);
    const D asin_lo = V::add(lead.lo, V::add(V::add(y.lo, third_term.lo), rest));
    // pi/2 - asin x.
    const MathPair<V> from_half_pi = two_sum<V>(V::broadcast(c::pio2_hi), V::sub(V::zero(), lead.hi));
    const D inner_result = V::add(from_half_pi.hi, V::add(from_half_pi.lo, V::sub(V::broadcast(c::pio2_lo), asin_lo)));
    // 2 asin y and pi - 2 asin y.
    const D twice_hi = V::add(lead.hi, lead.hi);
    const D twice_lo = V::add(asin_lo, asin_lo);
    const D positive_result = V::add(twice_hi, twice_lo);
    const MathPair<V> from_pi = two_sum<V>(V::broadcast(c::pi_hi), V::sub(V::zero(), twice_hi));
    const D negative_result = V::add(from_pi.hi, V::add(from_pi.lo, V::sub(V::broadcast(c::pi_lo), twice_lo)));
    D result = V::select(inner, inner_result, V::select(negative, negative_result, positive_result));
    // The special cases, in this order.
    result = V::select(V::less(V::broadcast(1.0), a), V::from_bits(0x7ff8000000000000ull), result);
    result = V::select(V::is_nan(x), V::add(x, x), result);
    return result;
}

// tan x for |x| <= 2^19. k = round(|x| 4 / pi) and r = |x| - k pi/4 as a pair
// (pi/4 in four parts; k times each of the first two is exact, and so is the
// first difference); t = tan r = r + r^3 (1/3 + r^2 T(r^2)) as a pair; then by
// k mod 4: t, (1 + t) / (1 - t), -1 / t, (t - 1) / (1 + t); the sign of x last.
template <class V>
inline typename V::type vector_tan(typename V::type x) {
    typedef typename V::type D;
    namespace c = math_coefficients;
    const D sign_bit = V::from_bits(0x8000000000000000ull);
    const D a = V::bits_and(x, V::from_bits(0x7fffffffffffffffull));
    const typename V::mask in_range = V::less_equal(a, V::broadcast(0x1p19));
    // Out of range (and NaN) lanes reduce 0 instead, then are replaced.
    const D b = V::select(in_range, a, V::zero());
    const D two52 = V::broadcast(0x1p52);
    const D k = V::sub(V::add(V::mul(b, V::broadcast(c::four_over_pi)), two52), two52);
    // k odd: k / 2 is not a whole number; k mod 4 of 2 or 3: likewise for
    // (k with its last bit cleared) / 4.
    const D half = V::mul(k, V::broadcast(0.5));
    const D abs_mask = V::from_bits(0x7fffffffffffffffull);
    const typename V::mask odd =
        V::less(V::zero(), V::bits_and(V::sub(half, V::sub(V::add(half, two52), two52)), abs_mask));
    const D k_even = V::select(odd, V::sub(k, V::broadcast(1.0)), k);
    const D quarter = V::mul(k_even, V::broadcast(0.25));
    const D quarter_rounded = V::sub(V::add(quarter, two52), two52);
    const typename V::mask upper_half = V::less(V::zero(), V::bits_and(V::sub(quarter, quarter_rounded), abs_mask));
    const D first = V::sub(b, V::mul(k, V::broadcast(c::pi4_1)));
    const MathPair<V> second = two_sum<V>(first, V::sub(V::zero(), V::mul(k, V::broadcast(c::pi4_2))));
    const MathPair<V> third = two_product<V>(k, V::broadcast(c::pi4_3));
    const MathPair<V> difference = two_sum<V>(second.hi, V::sub(V::zero(), third.hi));
    const D difference_lo =
        V::add(difference.lo, V::sub(V::sub(second.lo, third.lo), V::mul(k, V::broadcast(c::pi4_4))));
    const MathPair<V> r = fast_two_sum<V>(difference.hi, difference_lo);
    // t = r + (r z) (1/3 + z T(z)), z = r^2.
    const MathPair<V> z = pair_product<V>(r, r);
    const D rest = V::mul(z.hi, polynomial<V>(c::tan_tail, z.hi));
    const MathPair<V> factor = fast_two_sum<V>(V::broadcast(c::third_hi), V::add(rest, V::broadcast(c::third_lo)));
    const MathPair<V> tail = pair_product<V>(pair_product<V>(r, z), factor);
    const MathPair<V> t = pair_sum<V>(r, tail);
    const MathPair<V> one = {V::broadcast(1.0), V::zero()};
    const MathPair<V> minus_t = {V::sub(V::zero(), t.hi), V::sub(V::zero(), t.lo)};
    const MathPair<V> one_plus_t = pair_sum<V>(one, t);
    const MathPair<V> one_minus_t = pair_sum<V>(one, minus_t);
    const MathPair<V> t_minus_one = {V::sub(V::zero(), one_minus_t.hi), V::sub(V::zero(), one_minus_t.lo)};
    // k mod 4 = 0: t / 1; 1: (1 + t) / (1 - t); 2: -1 / t; 3: (t - 1) / (1 + t).
    MathPair<V> numerator, denominator;
    numerator.hi = V::select(upper_half, V::select(odd, t_minus_one.hi, V::broadcast(-1.0)),
                             V::select(odd, one_plus_t.hi, t.hi));
    numerator.lo = V::select(upper_half, V::select(odd, t_minus_one.lo, V::zero()),
                             V::select(odd, one_plus_t.lo, t.lo));
    denominator.hi = V::select(upper_half, V::select(odd, one_plus_t.hi, t.hi),
                               V::select(odd, one_minus_t.hi, V::broadcast(1.0)));
    denominator.lo = V::select(upper_half, V::select(odd, one_plus_t.lo, t.lo),
                               V::select(odd, one_minus_t.lo, V::zero()));
    D result = V::bits_xor(pair_quotient<V>(numerator, denominator), V::bits_and(x, sign_bit));
    // The special cases, in this order: tiny arguments are their own tangent
    // (|x| < 2^-27: x^3 / 3 is below half an ulp of x), then out of range.
    result = V::select(V::less(a, V::broadcast(0x1p-27)), x, result);
    result = V::select(in_range, result, V::from_bits(0x7ff8000000000000ull));
    result = V::select(V::is_nan(x), V::add(x, x), result);
    return result;
}

// The spectral angle of a cosine: acos of the cosine clamped to [-1, 1]. A
// cosine of (nearly) parallel spectra rounds just past 1 (or -1), whose acos
// would be NaN; NaN itself (a zero spectrum) stays NaN, since both
// comparisons are false for it.
template <class V>
inline typename V::type vector_angle_of_cosine(typename V::type cosine) {
    const typename V::type one = V::broadcast(1.0);
    const typename V::type minus_one = V::broadcast(-1.0);
    typename V::type clamped = V::select(V::less(one, cosine), one, cosine);
    clamped = V::select(V::less(clamped, minus_one), minus_one, clamped);
    return vector_acos<V>(clamped);
}
