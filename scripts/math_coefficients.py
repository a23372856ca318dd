#!/usr/bin/env python3
"""Writes engine/math/math_coefficients.h: the constants and polynomial
coefficients of TAVLIN's own log, acos and tan (engine/math/vector_math_body.h).

    /usr/bin/python3 scripts/math_coefficients.py > engine/math/math_coefficients.h

Needs mpmath (Debian python3-mpmath). Every number is computed here at 60
digits and rounded once to the nearest double, so the header is the same on
every machine that runs this script.

The approximations, each on the reduced argument the functions use:
  log:  log(m) = u + u^3 L(u^2), u = 2 (m - 1) / (m + 1), m in [sqrt(1/2), sqrt(2)),
        so |u| <= 2 (sqrt(2) - 1) / (sqrt(2) + 1)
  acos: asin(y) = y + y^3 (1/6 + y^2 A(y^2)), |y| <= 1/2
  tan:  tan(r) = r + r^3 (1/3 + r^2 T(r^2)), |r| <= pi/8
L, A and T are Chebyshev fits (mpmath.chebyfit, close to minimax) in the
variable z = u^2, y^2, r^2; their leading constants 1/6 and 1/3 are kept
apart, as a pair of doubles, since the functions add them in double-double.
"""
import mpmath as mp

mp.mp.dps = 60


def dbl(x):
    return float(mp.mpf(x))


def pair(x):
    hi = dbl(x)
    return hi, dbl(mp.mpf(x) - mp.mpf(hi))


def truncated(x, bits):
    """x cut to its leading `bits` significant bits (toward zero)."""
    x = mp.mpf(x)
    e = int(mp.floor(mp.log(abs(x), 2)))
    scale = mp.mpf(2) ** (bits - 1 - e)
    return float(mp.floor(x * scale) / scale)


def fit(f, top, count):
    coefficients, error = mp.chebyfit(f, [mp.mpf(2) ** -80, top], count, error=True)
    return [dbl(c) for c in coefficients], error  # highest degree first


def log_tail(z):
    u = mp.sqrt(z)
    return (2 * mp.atanh(u / 2) - u) / (z * u)


def asin_tail(z):
    y = mp.sqrt(z)
    return ((mp.asin(y) - y) / (z * y) - mp.mpf(1) / 6) / z


def tan_tail(z):
    r = mp.sqrt(z)
    return ((mp.tan(r) - r) / (z * r) - mp.mpf(1) / 3) / z


def literal(x):
    return x.hex() if x != 0 else "0x0p+0"


def array(name, values, comment):
    lines = ["// " + comment, "constexpr double %s[] = {" % name]
    lines += ["    %s," % literal(v) for v in values]
    lines.append("};")
    return "\n".join(lines)


def main():
    u_top = 2 * (mp.sqrt(2) - 1) / (mp.sqrt(2) + 1)
    log_coefficients, log_error = fit(log_tail, u_top ** 2, 8)
    asin_coefficients, asin_error = fit(asin_tail, mp.mpf(1) / 4, 15)
    tan_coefficients, tan_error = fit(tan_tail, (mp.pi / 8) ** 2, 10)

    # k * ln2_hi is exact for every |k| < 2^11; k * pi4_1 and k * pi4_2 for
    # every k < 2^20.
    ln2_hi = truncated(mp.log(2), 42)
    ln2_lo = dbl(mp.log(2) - ln2_hi)
    pi4 = mp.pi / 4
    pi4_1 = truncated(pi4, 33)
    pi4_2 = truncated(pi4 - pi4_1, 33)
    pi4_3 = dbl(pi4 - pi4_1 - pi4_2)
    pi4_4 = dbl(pi4 - pi4_1 - pi4_2 - pi4_3)
    pio2_hi, pio2_lo = pair(mp.pi / 2)
    pi_hi, pi_lo = pair(mp.pi)
    sixth_hi, sixth_lo = pair(mp.mpf(1) / 6)
    third_hi, third_lo = pair(mp.mpf(1) / 3)

    out = []
    out.append("// Written by scripts/math_coefficients.py (mpmath %s); do not edit." % mp.__version__)
    out.append("// The constants and polynomial coefficients of vector_math_body.h.")
    out.append("#ifndef TAVLIN_ENGINE_MATH_COEFFICIENTS_H")
    out.append("#define TAVLIN_ENGINE_MATH_COEFFICIENTS_H")
    out.append("")
    out.append("namespace math_coefficients {")
    out.append("")
    out.append("// ln 2 = ln2_hi + ln2_lo, ln2_hi of 42 significant bits.")
    out.append("constexpr double ln2_hi = %s;" % literal(ln2_hi))
    out.append("constexpr double ln2_lo = %s;" % literal(ln2_lo))
    out.append("// pi/4 = pi4_1 + pi4_2 + pi4_3 + pi4_4, the first two of 33 bits each.")
    for i, v in enumerate([pi4_1, pi4_2, pi4_3, pi4_4], 1):
        out.append("constexpr double pi4_%d = %s;" % (i, literal(v)))
    out.append("constexpr double four_over_pi = %s;" % literal(dbl(4 / mp.pi)))
    out.append("// pi/2 and pi, each as the nearest double and the rest.")
    out.append("constexpr double pio2_hi = %s;" % literal(pio2_hi))
    out.append("constexpr double pio2_lo = %s;" % literal(pio2_lo))
    out.append("constexpr double pi_hi = %s;" % literal(pi_hi))
    out.append("constexpr double pi_lo = %s;" % literal(pi_lo))
    out.append("// 1/6 and 1/3 as pairs of doubles.")
    out.append("constexpr double sixth_hi = %s;" % literal(sixth_hi))
    out.append("constexpr double sixth_lo = %s;" % literal(sixth_lo))
    out.append("constexpr double third_hi = %s;" % literal(third_hi))
    out.append("constexpr double third_lo = %s;" % literal(third_lo))
    out.append("")
    out.append(array("log_tail", log_coefficients,
                     "L(z), highest degree first; fit error %s of L(0) = 1/12"
                     % mp.nstr(log_error * 12, 3)))
    out.append(array("asin_tail", asin_coefficients,
                     "A(z), highest degree first; fit error %s" % mp.nstr(asin_error, 3)))
    out.append(array("tan_tail", tan_coefficients,
                     "T(z), highest degree first; fit error %s" % mp.nstr(tan_error, 3)))
    out.append("")
    out.append("}  // namespace math_coefficients")
    out.append("")
    out.append("#endif")
    print("\n".join(out))


if __name__ == "__main__":
    main()
