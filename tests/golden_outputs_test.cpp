// Outputs recorded on x86-64 Linux, checked on every platform the tests run on
// (the ARM64 and Windows cross builds included): a small fixed image segmented
// with each kind, labels and seeds to the bit. The distances go through the C
// library's log, acos and tan, whose last bits each library rounds its own
// way; the probes below say which of them differ on a platform, so a changed
// segmentation can be told from a changed library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/segment_image.h"
#include "engine_support.h"

namespace {

// The exact value of a double, as a C++ hexadecimal literal would give it.
std::string hex_double(double v) {
    if (std::isnan(v)) return "NAN";
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent_bits = static_cast<int>((bits >> 52) & 0x7ff);
    const unsigned long long fraction = bits & ((uint64_t{1} << 52) - 1);
    char text[40];
    if (exponent_bits == 0x7ff) {
        std::snprintf(text, sizeof text, "%sINFINITY", negative ? "-" : "");
    } else if (exponent_bits == 0 && fraction == 0) {
        std::snprintf(text, sizeof text, "%s0x0p+0", negative ? "-" : "");
    } else {
        const int exponent = exponent_bits == 0 ? -1022 : exponent_bits - 1023;
        std::snprintf(text, sizeof text, "%s0x%d.%013llxp%+d", negative ? "-" : "", exponent_bits == 0 ? 0 : 1,
                      fraction, exponent);
    }
    return text;
}

bool same_double(double a, double b) { return same_bits({a}, {b}); }

// One C library result: function(argument) == result on x86-64 glibc.
struct Probe {
    const char* function;
    double argument;
    double result;
};

// Arguments of the kinds the distances take: band ratios near 1 and far from
// it for log, cosines near 1 and spread for acos, angles small and large for
// tan.
const Probe probes[] = {
    {"log", 0x1.0000000000001p+0, 0x1.fffffffffffffp-53},
    {"log", 0x1.fffffffffffffp-1, -0x1p-53},
    {"log", 0x1.0147ae147ae14p+0, 0x1.46dd0fad671fap-8},
    {"log", 0x1.8p-1, -0x1.269621134db92p-2},
    {"log", 0x1.4cccccccccccdp+0, 0x1.0ca937be1b9dcp-2},
    {"log", 0x1.4p+1, 0x1.d5240f0e0e078p-1},
    {"log", 0x1.0624dd2f1a9fcp-10, -0x1.ba18a998fffap+2},
    {"log", 0x1.6a09e667f3bcdp+0, 0x1.62e42fefa39fp-2},
    {"log", 0x1.ccccccccccccdp-1, -0x1.af8e8210a415cp-4},
    {"log", 0x1.ad7f29abcaf48p-24, -0x1.01e3b843eaa73p+4},
    {"log", 0x1.2ap+5, 0x1.cf0f380bab162p+1},
    {"acos", 0x1.ffffffffffffep-1, 0x1.6a09e667f3bcdp-26},
    {"acos", 0x1.fff972474538fp-1, 0x1.47ae6df5a1306p-7},
    {"acos", 0x1.fd70a3d70a3d7p-1, 0x1.99c557032865cp-4},
    {"acos", 0x1.e666666666666p-1, 0x1.452e8fa93e43cp-2},
    {"acos", 0x1p-1, 0x1.0c152382d7366p+0},
    {"acos", 0x1.999999999999ap-4, 0x1.787b22ce3f59p+0},
    {"acos", -0x1.3333333333333p-2, 0x1.e0200bbc96ad8p+0},
    {"acos", 0x1.fffffca501acbp-1, 0x1.d4effc851e7f2p-12},
    {"tan", 0x1.a36e2eb1c432dp-14, 0x1.a36e2ec938ff8p-14},
    {"tan", 0x1.47ae147ae147bp-7, 0x1.47b0e05625f97p-7},
    {"tan", 0x1.3333333333333p-2, 0x1.3cc2a44e29998p-2},
    {"tan", 0x1.c9ad42c3c9eedp-1, 0x1.3e9701609c11fp+0},
    {"tan", 0x1.3333333333333p+0, 0x1.493c43acb164dp+1},
    {"tan", 0x1.8f5c28f5c28f6p+0, 0x1.727b6362ee236p+6},
    {"tan", 0x1.999999999999ap-5, 0x1.99f1119d15c71p-5},
};

double call_probe(const Probe& probe) {
    const std::string function = probe.function;
    if (function == "log") return std::log(probe.argument);
    if (function == "acos") return std::acos(probe.argument);
    return std::tan(probe.argument);
}

// The probes whose result differs here, one line each; empty when none does.
std::string differing_probes() {
    std::string report;
    for (const Probe& probe : probes) {
        const double actual = call_probe(probe);
        if (!same_double(actual, probe.result)) {
            report += std::string("  ") + probe.function + "(" + hex_double(probe.argument) + ") = " +
                      hex_double(actual) + " here, " + hex_double(probe.result) + " on x86-64 glibc\n";
        }
    }
    return report;
}

// A 11 x 8 image of 6 bands: three materials in diagonal stripes, a ripple and
// a brighter diagonal. Every value is a short binary fraction, so the image is
// the same double for double everywhere and positive for the divergences.
constexpr int32_t golden_W = 11, golden_H = 8, golden_B = 6, golden_K = 8;

std::vector<double> golden_image() {
    std::vector<double> image(static_cast<size_t>(golden_W) * golden_H * golden_B);
    for (int32_t y = 0; y < golden_H; ++y) {
        for (int32_t x = 0; x < golden_W; ++x) {
            const int32_t material = (x / 3 + y / 4) % 3;
            for (int32_t b = 0; b < golden_B; ++b) {
                const int32_t shade = material == 1 ? golden_B - b : b + 1;
                image[(static_cast<size_t>(y) * golden_W + x) * golden_B + b] =
                    (1.0 + material) * shade / 8.0 + ((x * 7 + y * 3 + b * 5) % 13) / 128.0 +
                    (x == y ? 1.0 / 32.0 : 0.0);
            }
        }
    }
    return image;
}

struct GoldenOutput {
    DistanceKind kind;
    double m;
    int32_t label_count;
    std::vector<int32_t> labels;  // W * H, row by row
    std::vector<double> seed_x, seed_y, seed_spectra;
};

// Recorded with TAVLIN_PRINT_GOLDEN=1 on x86-64 Linux (glibc 2.36).
const std::vector<GoldenOutput> golden_outputs = {
    {1, 0x1.0000000000000p-1, 6,
     {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3,
      0, 0, 0, 1, 1, 1, 3, 2, 2, 3, 3,
      4, 4, 4, 5, 5, 5, 3, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 3, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 3, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 3, 3, 3, 3, 3},
     {0x1.0000000000000p+0, 0x1.0000000000000p+2, 0x1.eeeeeeeeeeeefp+2,
      0x1.0000000000000p+0, 0x1.09d89d89d89d9p+2, 0x1.0800000000000p+3},
     {0x1.8000000000000p+0, 0x1.8000000000000p+0, 0x1.2222222222222p+0,
      0x1.6000000000000p+2, 0x1.53b13b13b13b2p+2, 0x1.4000000000000p+2},
     {0x1.6000000000000p-3, 0x1.3e00000000000p-2, 0x1.b200000000000p-2,
      0x1.2000000000000p-1, 0x1.5a00000000000p-1, 0x1.9caaaaaaaaaaap-1,
      0x1.8daaaaaaaaaaap+0, 0x1.4aaaaaaaaaaaap+0, 0x1.0e2aaaaaaaaaap+0,
      0x1.9655555555555p-1, 0x1.1d55555555555p-1, 0x1.2eaaaaaaaaaaap-2,
      0x1.6800000000000p-2, 0x1.5488888888888p-1, 0x1.ee22222222222p-1,
      0x1.4911111111111p+0, 0x1.95ddddddddddep+0, 0x1.e622222222222p+0,
      0x1.8c55555555555p+0, 0x1.4b80000000000p+0, 0x1.0cd5555555555p+0,
      0x1.9800000000000p-1, 0x1.1655555555555p-1, 0x1.3200000000000p-2,
      0x1.b4ec4ec4ec4edp-2, 0x1.9a76276276277p-1, 0x1.2d3b13b13b13bp+0,
      0x1.8d3b13b13b13bp+0, 0x1.ed3b13b13b13cp+0, 0x1.269d89d89d89ep+1,
      0x1.4480000000000p-1, 0x1.4500000000000p-1, 0x1.4355555555555p-1,
      0x1.43d5555555555p-1, 0x1.4455555555555p-1, 0x1.44d5555555555p-1}},
    {2, 0x1.999999999999ap-3, 6,
     {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3},
     {0x1.0000000000000p+0, 0x1.0000000000000p+2, 0x1.f1c71c71c71c7p+2,
      0x1.0000000000000p+0, 0x1.2000000000000p+2, 0x1.1555555555555p+3},
     {0x1.8000000000000p+0, 0x1.8000000000000p+0, 0x1.638e38e38e38ep+0,
      0x1.6000000000000p+2, 0x1.6000000000000p+2, 0x1.4aaaaaaaaaaaap+2},
     {0x1.6000000000000p-3, 0x1.3e00000000000p-2, 0x1.b200000000000p-2,
      0x1.2000000000000p-1, 0x1.5a00000000000p-1, 0x1.9caaaaaaaaaaap-1,
      0x1.8daaaaaaaaaaap+0, 0x1.4aaaaaaaaaaaap+0, 0x1.0e2aaaaaaaaaap+0,
      0x1.9655555555555p-1, 0x1.1d55555555555p-1, 0x1.2eaaaaaaaaaaap-2,
      0x1.59c71c71c71c7p-2, 0x1.44e38e38e38e3p-1, 0x1.d438e38e38e38p-1,
      0x1.378e38e38e38ep+0, 0x1.80aaaaaaaaaaap+0, 0x1.ccaaaaaaaaaaap+0,
      0x1.8c55555555555p+0, 0x1.4b80000000000p+0, 0x1.0cd5555555555p+0,
      0x1.9800000000000p-1, 0x1.1655555555555p-1, 0x1.3200000000000p-2,
      0x1.7400000000000p-2, 0x1.5a80000000000p-1, 0x1.fb00000000000p-1,
      0x1.4dc0000000000p+0, 0x1.9e00000000000p+0, 0x1.eca0000000000p+0,
      0x1.9238e38e38e38p-1, 0x1.7caaaaaaaaaaap-1, 0x1.671c71c71c71cp-1,
      0x1.518e38e38e38ep-1, 0x1.3c00000000000p-1, 0x1.2955555555555p-1}},
    {3, 0x1.999999999999ap-3, 6,
     {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3},
     {0x1.0000000000000p+0, 0x1.0000000000000p+2, 0x1.f1c71c71c71c7p+2,
      0x1.0000000000000p+0, 0x1.2000000000000p+2, 0x1.1555555555555p+3},
     {0x1.8000000000000p+0, 0x1.8000000000000p+0, 0x1.638e38e38e38ep+0,
      0x1.6000000000000p+2, 0x1.6000000000000p+2, 0x1.4aaaaaaaaaaaap+2},
     {0x1.6000000000000p-3, 0x1.3e00000000000p-2, 0x1.b200000000000p-2,
      0x1.2000000000000p-1, 0x1.5a00000000000p-1, 0x1.9caaaaaaaaaaap-1,
      0x1.8daaaaaaaaaaap+0, 0x1.4aaaaaaaaaaaap+0, 0x1.0e2aaaaaaaaaap+0,
      0x1.9655555555555p-1, 0x1.1d55555555555p-1, 0x1.2eaaaaaaaaaaap-2,
      0x1.59c71c71c71c7p-2, 0x1.44e38e38e38e3p-1, 0x1.d438e38e38e38p-1,
      0x1.378e38e38e38ep+0, 0x1.80aaaaaaaaaaap+0, 0x1.ccaaaaaaaaaaap+0,
      0x1.8c55555555555p+0, 0x1.4b80000000000p+0, 0x1.0cd5555555555p+0,
      0x1.9800000000000p-1, 0x1.1655555555555p-1, 0x1.3200000000000p-2,
      0x1.7400000000000p-2, 0x1.5a80000000000p-1, 0x1.fb00000000000p-1,
      0x1.4dc0000000000p+0, 0x1.9e00000000000p+0, 0x1.eca0000000000p+0,
      0x1.9238e38e38e38p-1, 0x1.7caaaaaaaaaaap-1, 0x1.671c71c71c71cp-1,
      0x1.518e38e38e38ep-1, 0x1.3c00000000000p-1, 0x1.2955555555555p-1}},
    {4, 0x1.999999999999ap-3, 6,
     {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3,
      4, 4, 4, 5, 5, 5, 5, 3, 3, 3, 3},
     {0x1.0000000000000p+0, 0x1.0000000000000p+2, 0x1.f1c71c71c71c7p+2,
      0x1.0000000000000p+0, 0x1.2000000000000p+2, 0x1.1555555555555p+3},
     {0x1.8000000000000p+0, 0x1.8000000000000p+0, 0x1.638e38e38e38ep+0,
      0x1.6000000000000p+2, 0x1.6000000000000p+2, 0x1.4aaaaaaaaaaaap+2},
     {0x1.6000000000000p-3, 0x1.3e00000000000p-2, 0x1.b200000000000p-2,
      0x1.2000000000000p-1, 0x1.5a00000000000p-1, 0x1.9caaaaaaaaaaap-1,
      0x1.8daaaaaaaaaaap+0, 0x1.4aaaaaaaaaaaap+0, 0x1.0e2aaaaaaaaaap+0,
      0x1.9655555555555p-1, 0x1.1d55555555555p-1, 0x1.2eaaaaaaaaaaap-2,
      0x1.59c71c71c71c7p-2, 0x1.44e38e38e38e3p-1, 0x1.d438e38e38e38p-1,
      0x1.378e38e38e38ep+0, 0x1.80aaaaaaaaaaap+0, 0x1.ccaaaaaaaaaaap+0,
      0x1.8c55555555555p+0, 0x1.4b80000000000p+0, 0x1.0cd5555555555p+0,
      0x1.9800000000000p-1, 0x1.1655555555555p-1, 0x1.3200000000000p-2,
      0x1.7400000000000p-2, 0x1.5a80000000000p-1, 0x1.fb00000000000p-1,
      0x1.4dc0000000000p+0, 0x1.9e00000000000p+0, 0x1.eca0000000000p+0,
      0x1.9238e38e38e38p-1, 0x1.7caaaaaaaaaaap-1, 0x1.671c71c71c71cp-1,
      0x1.518e38e38e38ep-1, 0x1.3c00000000000p-1, 0x1.2955555555555p-1}},
};

std::string table_entry(DistanceKind kind, double m, const SegmentationOutput& out) {
    std::string text = "    {" + std::to_string(kind) + ", " + hex_double(m) + ", " + std::to_string(out.label_count) +
                       ",\n     {";
    for (int32_t p = 0; p < golden_W * golden_H; ++p) {
        text += (p == 0 ? "" : (p % golden_W == 0 ? ",\n      " : ", ")) + std::to_string(out.labels[p]);
    }
    auto doubles = [&](const double* values, int32_t count) {
        std::string list = "},\n     {";
        for (int32_t i = 0; i < count; ++i) list += (i == 0 ? "" : (i % 3 == 0 ? ",\n      " : ", ")) + hex_double(values[i]);
        return list;
    };
    text += doubles(out.seed_x, out.seed_count);
    text += doubles(out.seed_y, out.seed_count);
    text += doubles(out.seed_spectra, out.seed_count * golden_B);
    return text + "}},\n";
}

TEST(GoldenOutputs, CLibraryProbesMatchX86) {
    const std::string report = differing_probes();
    EXPECT_TRUE(report.empty()) << "the C library rounds differently here:\n" << report;
}

TEST(GoldenOutputs, EveryKindMatchesTheX86Table) {
    const std::vector<double> image = golden_image();
    const bool print = std::getenv("TAVLIN_PRINT_GOLDEN") != nullptr;
    const std::string library_report = differing_probes();
    const std::string library_note = library_report.empty() ? "the C library probes all match"
                                                            : "C library results that differ here:\n" + library_report;
    ASSERT_TRUE(print || golden_outputs.size() == 4);
    for (size_t i = 0; i < 4; ++i) {
        const DistanceKind kind = static_cast<DistanceKind>(i + 1);
        const double m = print ? (kind == 1 ? 0.5 : 0.2) : golden_outputs[i].m;
        SegmentationInput request;
        request.image = image.data();
        request.W = golden_W;
        request.H = golden_H;
        request.B = golden_B;
        request.K = golden_K;
        request.m = m;
        request.kind = kind;
        request.options.threads = 2;
        Workspace workspace(standard_allocator());
        SegmentationOutput out;
        ASSERT_TRUE(segment_image(request, workspace, out));
        if (print) {
            std::printf("%s", table_entry(kind, m, out).c_str());
            continue;
        }
        const GoldenOutput& expected = golden_outputs[i];
        SCOPED_TRACE("kind " + std::to_string(kind));
        ASSERT_EQ(expected.kind, kind);
        const std::vector<int32_t> labels(out.labels, out.labels + golden_W * golden_H);
        const std::vector<double> seed_x(out.seed_x, out.seed_x + out.seed_count);
        const std::vector<double> seed_y(out.seed_y, out.seed_y + out.seed_count);
        const std::vector<double> spectra(out.seed_spectra, out.seed_spectra + out.seed_count * golden_B);
        const bool same = out.label_count == expected.label_count && labels == expected.labels &&
                          same_bits(seed_x, expected.seed_x) && same_bits(seed_y, expected.seed_y) &&
                          same_bits(spectra, expected.seed_spectra);
        EXPECT_TRUE(same) << "differs from x86-64; " << library_note << "\nthe entry this platform gives:\n"
                          << table_entry(kind, m, out);
    }
}

}  // namespace
