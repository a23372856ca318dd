// Recorded outputs, checked to the bit on every platform the tests run on
// (x86-64 at each vector level, ARM64 under QEMU, Windows under Wine):
//   - the function probes: the engine's log, acos and tan at 1200 arguments
//     each (golden_math_probes.cpp; their accuracy is checked against MPFR in
//     math_accuracy_test.cpp), so that a function moved by one ulp at a few
//     arguments fails here;
//   - a small fixed image segmented with each kind, labels and seeds to the
//     bit, every kind giving a result of its own (so that a mix-up of
//     measures shows), with a saturated corner of parallel spectra (the
//     angle's clamp).
// The segmentation entries are recorded with TAVLIN_PRINT_GOLDEN=1; the
// probes with tavlin_record_math_probes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kinds/distance_kinds.h"
#include "engine/levels/level_kernels.h"
#include "engine/clustering/segment_image.h"
#include "engine/pipeline/level_check.h"
#include "engine/simd/simd_level.h"
#include "engine/math/tavlin_math.h"
#include "engine_support.h"
#include "golden_math_probes.h"
#include "level_tests.h"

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

uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double of_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

const char* const function_names[] = {"log", "acos", "tan"};

double one_lane(MathFunction f, double x) {
    return f == math_log ? tavlin_log(x) : f == math_acos ? tavlin_acos(x) : tavlin_tan(x);
}

// The probes whose result differs here (in the one-lane form, and over the
// whole table at each of `levels`), one line each; empty when none does.
std::string differing_probes(bool one_lane_form, const std::vector<SimdLevel>& levels) {
    std::string report;
    int32_t shown = 0;
    int32_t differing = 0;
    auto note = [&](const GoldenMathProbe& probe, double actual, const char* where) {
        ++differing;
        if (shown++ < 20) {
            report += std::string("  ") + function_names[probe.function] + "(" + hex_double(of_bits(probe.argument_bits)) +
                      ") = " + hex_double(actual) + " " + where + ", recorded " +
                      hex_double(of_bits(probe.result_bits)) + "\n";
        }
    };
    for (const GoldenMathProbe& probe : golden_math_probes) {
        if (!one_lane_form) break;
        const double actual = one_lane(probe.function, of_bits(probe.argument_bits));
        if (bits_of(actual) != probe.result_bits) note(probe, actual, "one lane");
    }
    for (SimdLevel level : levels) {
        for (MathFunction f : {math_log, math_acos, math_tan}) {
            std::vector<double> x, y;
            std::vector<const GoldenMathProbe*> of;
            for (const GoldenMathProbe& probe : golden_math_probes) {
                if (probe.function != f) continue;
                x.push_back(of_bits(probe.argument_bits));
                of.push_back(&probe);
            }
            y.resize(x.size());
            level_kernels(level)->math_lanes(f, x.data(), y.data(), static_cast<int64_t>(x.size()));
            for (size_t i = 0; i < x.size(); ++i) {
                if (bits_of(y[i]) != of[i]->result_bits) note(*of[i], y[i], simd_level_name(level));
            }
        }
    }
    if (differing > 0) report = std::to_string(differing) + " probe results differ:\n" + report;
    return report;
}

TEST(GoldenOutputs, OneLaneFunctionProbesMatchTheRecordedBits) {
    int32_t per_function[3] = {0, 0, 0};
    for (const GoldenMathProbe& probe : golden_math_probes) ++per_function[probe.function];
    for (int32_t count : per_function) ASSERT_GE(count, 1000);
    const std::string report = differing_probes(true, {});
    EXPECT_TRUE(report.empty()) << report;
}

class GoldenOutputs : public LevelTest {};

TEST_P(GoldenOutputs, FunctionProbesMatchTheRecordedBits) {
    const std::string report = differing_probes(false, {level()});
    EXPECT_TRUE(report.empty()) << report;
}

// A 14 x 10 image of 8 bands: three materials of different spectral shape in
// diagonal stripes, each pixel's brightness varying, a ripple, a brighter
// diagonal, and a saturated corner (every band 1: parallel spectra, whose
// cosine rounds past 1 without the clamp). Every value is a short binary
// fraction, so the image is the same double for double everywhere and
// positive for the divergences.
constexpr int32_t golden_W = 14, golden_H = 10, golden_B = 8, golden_K = 10;

std::vector<double> golden_image() {
    std::vector<double> image(static_cast<size_t>(golden_W) * golden_H * golden_B);
    for (int32_t y = 0; y < golden_H; ++y) {
        for (int32_t x = 0; x < golden_W; ++x) {
            const int32_t material = (x / 4 + y / 3) % 3;
            const double brightness = 1.0 + ((x * 5 + y * 3) % 7) / 8.0;
            for (int32_t b = 0; b < golden_B; ++b) {
                const int32_t shade = material == 0 ? b + 1 : material == 1 ? golden_B - b : 1 + (b * 3) % golden_B;
                double v = brightness * shade / 8.0 + ((x * 7 + y * 3 + b * 5) % 13) / 128.0 +
                           (x == y ? 1.0 / 32.0 : 0.0);
                if (x >= 10 && y >= 6) v = 1.0;
                image[(static_cast<size_t>(y) * golden_W + x) * golden_B + b] = v;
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

// The spatial weight of each kind's entry.
double golden_m(DistanceKind kind) { return kind <= 2 ? 0.5 : 0.3; }

// Recorded with TAVLIN_PRINT_GOLDEN=1.
const std::vector<GoldenOutput> golden_outputs = {
#include "golden_segmentations.inc"
};

SegmentationOutput segment_golden(const std::vector<double>& image, DistanceKind kind, double m, SimdLevel level,
                                  int32_t threads, Workspace& workspace) {
    SegmentationInput request;
    request.image = image.data();
    request.W = golden_W;
    request.H = golden_H;
    request.B = golden_B;
    request.K = golden_K;
    request.m = m;
    request.kind = kind;
    request.options.threads = threads;
    request.options.simd_level = call_simd_level(kind, level);
    SegmentationOutput out;
    EXPECT_TRUE(segment_image(request, workspace, out));
    return out;
}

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

TEST_P(GoldenOutputs, EveryKindMatchesTheTable) {
    const std::vector<double> image = golden_image();
    if (std::getenv("TAVLIN_PRINT_GOLDEN") != nullptr) {
        if (level() != simd_portable) GTEST_SKIP() << "the table is printed from the portable level";
        for (DistanceKind kind = 1; kind <= kind_count; ++kind) {
            Workspace workspace(standard_allocator());
            std::printf("%s", table_entry(kind, golden_m(kind), segment_golden(image, kind, golden_m(kind),
                                                                                simd_portable, 1, workspace))
                                  .c_str());
        }
        return;
    }
    // An entry for every kind of the table, in number order.
    ASSERT_EQ(golden_outputs.size(), static_cast<size_t>(kind_count));
    for (size_t i = 0; i < golden_outputs.size(); ++i) EXPECT_EQ(golden_outputs[i].kind, distance_kinds[i].number);
    const std::string probe_report = differing_probes(true, {level()});
    const std::string probe_note = probe_report.empty() ? "the function probes all match" : probe_report;
    for (const GoldenOutput& expected : golden_outputs) {
        for (int32_t threads : {1, 2}) {
            SCOPED_TRACE("kind " + std::to_string(expected.kind) + ", " + std::to_string(threads) + " threads");
            Workspace workspace(standard_allocator());
            const SegmentationOutput out = segment_golden(image, expected.kind, expected.m, level(), threads, workspace);
            const std::vector<int32_t> labels(out.labels, out.labels + golden_W * golden_H);
            const std::vector<double> seed_x(out.seed_x, out.seed_x + out.seed_count);
            const std::vector<double> seed_y(out.seed_y, out.seed_y + out.seed_count);
            const std::vector<double> spectra(out.seed_spectra, out.seed_spectra + out.seed_count * golden_B);
            const bool same = out.label_count == expected.label_count && labels == expected.labels &&
                              same_bits(seed_x, expected.seed_x) && same_bits(seed_y, expected.seed_y) &&
                              same_bits(spectra, expected.seed_spectra);
            EXPECT_TRUE(same) << "differs from the table; " << probe_note << "\nthe entry this platform gives:\n"
                              << table_entry(expected.kind, expected.m, out);
        }
    }
}

TAVLIN_AT_EVERY_LEVEL(GoldenOutputs);

// The fixture tells the kinds apart: no two entries share their labels, and
// every pixel is claimed (the saturated corner included).
TEST(GoldenOutputs, EveryKindGivesADifferentResult) {
    ASSERT_EQ(golden_outputs.size(), static_cast<size_t>(kind_count));
    for (size_t i = 0; i < golden_outputs.size(); ++i) {
        for (int32_t label : golden_outputs[i].labels) EXPECT_GE(label, 0) << "kind " << golden_outputs[i].kind;
        for (size_t j = i + 1; j < golden_outputs.size(); ++j) {
            EXPECT_NE(golden_outputs[i].labels, golden_outputs[j].labels)
                << "kinds " << golden_outputs[i].kind << " and " << golden_outputs[j].kind;
        }
    }
}

}  // namespace
