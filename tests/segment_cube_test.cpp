// The pipeline of every host (tavlin/segment.h): the cube in any layout and
// class, the mask and the no-data value, the count lowered to the pixels
// inside, the whole-image fallback, the refusals, the callbacks, and the
// same bits as the engine's core run on the copy the pipeline makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/kinds/distance_kinds.h"
#include "engine/pipeline/level_check.h"
#include "engine/readers/prepare_cube.h"
#include "engine/clustering/segment_image.h"
#include "tavlin/segment.h"

namespace {

// A rows x cols x bands scene of smooth patches, value (row, col, band) as
// a double; the same numbers go into every layout below.
double scene_value(int32_t r, int32_t c, int32_t b) {
    return 1.0 + 0.5 * std::sin(0.37 * r + 0.11 * b) * std::cos(0.23 * c - 0.07 * b) + 0.01 * ((r * 7 + c * 3 + b) % 5);
}

struct Scene {
    int32_t rows, cols, bands;
    std::vector<double> column_major;  // (r, c, b) at r + rows * (c + cols * b)
    std::vector<double> c_order;       // (r, c, b) at (r * cols + c) * bands + b
};

Scene make_scene(int32_t rows, int32_t cols, int32_t bands) {
    Scene s{rows, cols, bands, {}, {}};
    s.column_major.resize(static_cast<size_t>(rows) * cols * bands);
    s.c_order.resize(s.column_major.size());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            for (int32_t b = 0; b < bands; ++b) {
                const double v = scene_value(r, c, b);
                s.column_major[r + static_cast<size_t>(rows) * (c + static_cast<size_t>(cols) * b)] = v;
                s.c_order[(static_cast<size_t>(r) * cols + c) * bands + b] = v;
            }
    return s;
}

tavlin::Cube column_major_cube(const Scene& s, const void* data, tavlin::ElementType type = tavlin::element_double) {
    tavlin::Cube cube;
    cube.data = data;
    cube.type = type;
    cube.rows = s.rows;
    cube.cols = s.cols;
    cube.bands = s.bands;
    cube.row_stride = 1;
    cube.col_stride = s.rows;
    cube.band_stride = static_cast<int64_t>(s.rows) * s.cols;
    cube.length = static_cast<int64_t>(s.rows) * s.cols * s.bands;
    return cube;
}

struct Outcome {
    tavlin::Status status = tavlin::status_ok;
    tavlin::Segmentation result;
    std::vector<int32_t> labels;  // column after column
    std::vector<double> seed_rows, seed_cols;
};

Outcome run(const tavlin::Cube& cube, const tavlin::SegmentOptions& options) {
    tavlin::Workspace workspace(tavlin::standard_allocator());
    Outcome out;
    out.status = tavlin::segment_cube(cube, options, tavlin::LabelTarget(), workspace, out.result);
    if (out.status != tavlin::status_ok) return out;
    out.labels.assign(out.result.labels, out.result.labels + static_cast<size_t>(cube.rows) * cube.cols);
    out.seed_rows.assign(out.result.seed_rows, out.result.seed_rows + out.result.label_count);
    out.seed_cols.assign(out.result.seed_cols, out.result.seed_cols + out.result.label_count);
    return out;
}

tavlin::SegmentOptions options_for(int64_t count, int32_t kind) {
    tavlin::SegmentOptions options;
    options.count = count;
    options.kind = kind;
    options.threads = 2;
    return options;
}

// Bit equality with NaN equal to NaN.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        EXPECT_EQ(a[i], b[i]) << "entry " << i;
    }
}

void expect_same(const Outcome& a, const Outcome& b) {
    ASSERT_EQ(a.status, tavlin::status_ok);
    ASSERT_EQ(b.status, tavlin::status_ok);
    EXPECT_EQ(a.result.label_count, b.result.label_count);
    EXPECT_EQ(a.result.seed_count, b.result.seed_count);
    EXPECT_EQ(a.result.scale, b.result.scale);
    EXPECT_EQ(a.result.floored, b.result.floored);
    EXPECT_EQ(a.result.inside, b.result.inside);
    EXPECT_EQ(a.labels, b.labels);
    expect_same_bits(a.seed_rows, b.seed_rows);
    expect_same_bits(a.seed_cols, b.seed_cols);
}

}  // namespace

// Every kind, with and without the floor and normalisation: the pipeline's
// labels and seeds are the core's on the copy prepare_cube makes, with the
// scale and the floor of the front ends.
TEST(SegmentCube, GivesTheCoresBitsOnItsOwnCopy) {
    const Scene s = make_scene(23, 31, 5);
    for (int32_t kind = 1; kind <= kind_count; ++kind) {
        for (const bool normalize : {true, false}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << (normalize ? " normalised" : " as given"));
            tavlin::SegmentOptions options = options_for(20, kind);
            options.normalize = normalize;
            const tavlin::Cube cube = column_major_cube(s, s.column_major.data());
            const Outcome out = run(cube, options);
            ASSERT_EQ(out.status, tavlin::status_ok) << out.result.message;

            CubeSource source;
            source.data = cube.data;
            source.W = cube.rows;
            source.H = cube.cols;
            source.B = cube.bands;
            source.x_stride = 1;
            source.y_stride = cube.rows;
            source.band_stride = cube.band_stride;
            const CubeScan scan = scan_cube(source, 1);
            const CubePreparation plan = plan_preparation(scan, normalize, find_distance_kind(kind)->needs_distributions);
            std::vector<double> dense(s.column_major.size());
            const int64_t floored = write_engine_cube(source, plan.scale, plan.apply_floor, plan.floor_value,
                                                      dense.data(), 1);
            SegmentationInput request;
            request.image = dense.data();
            request.W = s.rows;
            request.H = s.cols;
            request.B = s.bands;
            request.K = 20;
            request.m = default_spatial_weight(*find_distance_kind(kind), s.bands);
            request.kind = kind;
            request.options.simd_level = call_simd_level(kind, simd_best);
            Workspace workspace(standard_allocator());
            SegmentationOutput core;
            ASSERT_TRUE(segment_image(request, workspace, core));
            EXPECT_EQ(out.result.scale, plan.scale);
            EXPECT_EQ(out.result.floored, floored);
            EXPECT_EQ(out.result.weight, request.m);
            ASSERT_EQ(out.result.label_count, core.label_count);
            for (int32_t p = 0; p < s.rows * s.cols; ++p) ASSERT_EQ(out.labels[p], core.labels[p] + 1) << p;
            for (int32_t i = 0; i < core.label_count; ++i) {
                if (i < core.seed_count) {
                    EXPECT_EQ(out.seed_rows[i], core.seed_x[i]);
                    EXPECT_EQ(out.seed_cols[i], core.seed_y[i]);
                } else {
                    // Segments the connectivity pass split off have no seed.
                    EXPECT_TRUE(std::isnan(out.seed_rows[i]) && std::isnan(out.seed_cols[i]));
                }
            }
        }
    }
}

// The host's layouts and classes: column-major (the M hosts), numpy's C
// order, a view with padding between pixels, single precision; the labels
// written where each host wants them.
TEST(SegmentCube, EveryLayoutAndLabelTargetGivesTheSameBits) {
    const Scene s = make_scene(17, 26, 4);
    const tavlin::SegmentOptions options = options_for(12, 2);
    const Outcome planar = run(column_major_cube(s, s.column_major.data()), options);

    tavlin::Cube interleaved = column_major_cube(s, s.c_order.data());
    interleaved.row_stride = static_cast<int64_t>(s.cols) * s.bands;
    interleaved.col_stride = s.bands;
    interleaved.band_stride = 1;
    expect_same(planar, run(interleaved, options));

    // Every pixel followed by three unused values.
    const int32_t padded_bands = s.bands + 3;
    std::vector<double> padded(static_cast<size_t>(s.rows) * s.cols * padded_bands, -1e300);
    for (int32_t r = 0; r < s.rows; ++r)
        for (int32_t c = 0; c < s.cols; ++c)
            for (int32_t b = 0; b < s.bands; ++b)
                padded[(static_cast<size_t>(c) * s.rows + r) * padded_bands + b] = scene_value(r, c, b);
    tavlin::Cube view = column_major_cube(s, padded.data());
    view.row_stride = padded_bands;
    view.col_stride = static_cast<int64_t>(s.rows) * padded_bands;
    view.band_stride = 1;
    view.length = static_cast<int64_t>(padded.size());
    expect_same(planar, run(view, options));

    // Single precision: the same as the doubles the singles convert to.
    std::vector<float> singles(s.column_major.begin(), s.column_major.end());
    std::vector<double> widened(singles.begin(), singles.end());
    expect_same(run(column_major_cube(s, singles.data(), tavlin::element_single), options),
                run(column_major_cube(s, widened.data()), options));

    // Labels as double column-major (the M hosts) and int64 in C order
    // (numpy), beside the workspace's own.
    std::vector<double> as_double(static_cast<size_t>(s.rows) * s.cols, -5.0);
    std::vector<int64_t> as_int64(as_double.size(), -5);
    tavlin::LabelTarget to_double;
    to_double.data = as_double.data();
    to_double.type = tavlin::element_double;
    to_double.row_stride = 1;
    to_double.col_stride = s.rows;
    to_double.length = static_cast<int64_t>(as_double.size());
    tavlin::LabelTarget to_int64;
    to_int64.data = as_int64.data();
    to_int64.type = tavlin::element_int64;
    to_int64.row_stride = s.cols;
    to_int64.col_stride = 1;
    to_int64.length = static_cast<int64_t>(as_int64.size());
    for (const tavlin::LabelTarget* target : {&to_double, &to_int64}) {
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Segmentation result;
        ASSERT_EQ(tavlin::segment_cube(column_major_cube(s, s.column_major.data()), options, *target, workspace,
                                       result),
                  tavlin::status_ok);
        EXPECT_EQ(result.labels, nullptr);
    }
    for (int32_t r = 0; r < s.rows; ++r)
        for (int32_t c = 0; c < s.cols; ++c) {
            const int32_t expected = planar.labels[static_cast<size_t>(c) * s.rows + r];
            EXPECT_EQ(as_double[static_cast<size_t>(c) * s.rows + r], static_cast<double>(expected));
            EXPECT_EQ(as_int64[static_cast<size_t>(r) * s.cols + c], expected);
        }
}

// The no-data rule: a fill border (zeros, NaN, a single's -1e30) keeps its
// pixels out exactly as a mask of the same pixels does, scale and floor
// included; a mask and the no-data value combine; a mask in another order
// (strides) reads the same.
TEST(SegmentCube, NoDataPixelsAreOutsideAsAMaskPutsThem) {
    const Scene s = make_scene(30, 24, 3);
    const int32_t N = s.rows * s.cols;
    std::vector<uint8_t> inside(N);  // column after column
    for (int32_t c = 0; c < s.cols; ++c)
        for (int32_t r = 0; r < s.rows; ++r) inside[c * s.rows + r] = std::abs(r - 15) + std::abs(c - 12) < 13;
    auto filled = [&](double fill) {
        std::vector<double> cube = s.column_major;
        for (int32_t b = 0; b < s.bands; ++b)
            for (int32_t p = 0; p < N; ++p)
                if (!inside[p]) cube[static_cast<size_t>(b) * N + p] = fill;
        return cube;
    };
    const std::vector<double> zeros = filled(0.0);
    const std::vector<double> nans = filled(std::numeric_limits<double>::quiet_NaN());
    std::vector<double> huge = filled(static_cast<double>(-1e30f));
    std::vector<float> huge_singles(huge.begin(), huge.end());

    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE(kind);
        tavlin::SegmentOptions by_mask = options_for(40, kind);
        by_mask.mask.data = inside.data();
        by_mask.mask.length = static_cast<int64_t>(inside.size());
        by_mask.mask.row_stride = 1;
        by_mask.mask.col_stride = s.rows;
        const Outcome expected = run(column_major_cube(s, zeros.data()), by_mask);
        ASSERT_EQ(expected.status, tavlin::status_ok);
        int64_t count = 0;
        for (uint8_t v : inside) count += v;
        EXPECT_EQ(expected.result.inside, count);
        for (int32_t p = 0; p < N; ++p) {
            if (inside[p]) {
                EXPECT_GT(expected.labels[p], 0) << p;
            } else {
                EXPECT_EQ(expected.labels[p], 0) << p;
            }
        }

        tavlin::SegmentOptions by_zero = options_for(40, kind);
        by_zero.has_nodata = true;
        by_zero.nodata = 0.0;
        expect_same(expected, run(column_major_cube(s, zeros.data()), by_zero));
        tavlin::SegmentOptions by_nan = by_zero;
        by_nan.nodata = std::numeric_limits<double>::quiet_NaN();
        expect_same(expected, run(column_major_cube(s, nans.data()), by_nan));
        // The decimal -1e30 is rounded to single for a single cube, as its
        // fill was written.
        tavlin::SegmentOptions by_decimal = by_zero;
        by_decimal.nodata = -1e30;
        tavlin::SegmentOptions masked_singles = by_mask;
        std::vector<float> zero_singles(zeros.begin(), zeros.end());
        expect_same(run(column_major_cube(s, zero_singles.data(), tavlin::element_single), masked_singles),
                    run(column_major_cube(s, huge_singles.data(), tavlin::element_single), by_decimal));

        // The mask transposed in memory (numpy's C order of rows x cols).
        std::vector<uint8_t> transposed(N);
        for (int32_t c = 0; c < s.cols; ++c)
            for (int32_t r = 0; r < s.rows; ++r) transposed[r * s.cols + c] = inside[c * s.rows + r] ? 7 : 0;
        tavlin::SegmentOptions by_transposed = options_for(40, kind);
        by_transposed.mask.data = transposed.data();
        by_transposed.mask.length = static_cast<int64_t>(transposed.size());
        by_transposed.mask.row_stride = s.cols;
        by_transposed.mask.col_stride = 1;
        expect_same(expected, run(column_major_cube(s, zeros.data()), by_transposed));

        // The mask and the rule combine: a strip masked inside, the border
        // by the fill.
        std::vector<uint8_t> strip(N, 1);
        std::vector<uint8_t> both = inside;
        for (int32_t r = 0; r < s.rows; ++r) {
            strip[10 * s.rows + r] = 0;
            both[10 * s.rows + r] = 0;
        }
        tavlin::SegmentOptions strip_and_fill = by_zero;
        strip_and_fill.mask.data = strip.data();
        strip_and_fill.mask.length = static_cast<int64_t>(strip.size());
        strip_and_fill.mask.row_stride = 1;
        strip_and_fill.mask.col_stride = s.rows;
        tavlin::SegmentOptions by_both = by_mask;
        by_both.mask.data = both.data();
        by_both.mask.length = static_cast<int64_t>(both.size());
        expect_same(run(column_major_cube(s, zeros.data()), by_both),
                    run(column_major_cube(s, zeros.data()), strip_and_fill));
    }
}

// A count above the pixels inside is lowered to their number (one seed a
// pixel, not none); a count too small for the grid gives one superpixel of
// the pixels inside with its seed at their centre; no pixel inside gives
// none.
TEST(SegmentCube, CountLoweredToThePixelsInsideAndTheWholeImageFallback) {
    const Scene s = make_scene(6, 5, 2);
    std::vector<uint8_t> mask(30, 0);
    for (int32_t p : {0, 1, 7, 8, 9, 20}) mask[p] = 1;
    tavlin::SegmentOptions many = options_for(25, 1);
    many.mask.data = mask.data();
    many.mask.length = static_cast<int64_t>(mask.size());
    many.mask.row_stride = 1;
    many.mask.col_stride = 6;
    const Outcome lowered = run(column_major_cube(s, s.column_major.data()), many);
    ASSERT_EQ(lowered.status, tavlin::status_ok);
    EXPECT_EQ(lowered.result.count_used, 6);
    tavlin::SegmentOptions six = many;
    six.count = 6;
    expect_same(lowered, run(column_major_cube(s, s.column_major.data()), six));
    EXPECT_GT(lowered.result.label_count, 0);

    // 2 x 40 pixels asked for one superpixel: the grid step (9) exceeds the
    // short side and places no seed.
    const Scene wide = make_scene(2, 40, 3);
    const Outcome whole = run(column_major_cube(wide, wide.column_major.data()), options_for(1, 2));
    ASSERT_EQ(whole.status, tavlin::status_ok);
    EXPECT_EQ(whole.result.label_count, 1);
    EXPECT_EQ(whole.labels, std::vector<int32_t>(80, 1));
    EXPECT_EQ(whole.seed_rows, std::vector<double>{0.5});
    EXPECT_EQ(whole.seed_cols, std::vector<double>{19.5});

    // The first ten columns inside: a grid step of 4, still no seed.
    std::vector<uint8_t> corner(80, 0);
    for (int32_t p = 0; p < 20; ++p) corner[p] = 1;
    tavlin::SegmentOptions masked = options_for(1, 2);
    masked.mask.data = corner.data();
    masked.mask.length = static_cast<int64_t>(corner.size());
    masked.mask.row_stride = 1;
    masked.mask.col_stride = 2;
    const Outcome centre = run(column_major_cube(wide, wide.column_major.data()), masked);
    ASSERT_EQ(centre.status, tavlin::status_ok);
    EXPECT_EQ(centre.result.inside, 20);
    EXPECT_EQ(centre.result.label_count, 1);
    EXPECT_EQ(centre.seed_rows, std::vector<double>{0.5});
    EXPECT_EQ(centre.seed_cols, std::vector<double>{4.5});
    std::vector<int32_t> expected_labels(80, 0);
    for (int32_t p = 0; p < 20; ++p) expected_labels[p] = 1;
    EXPECT_EQ(centre.labels, expected_labels);

    std::vector<uint8_t> none(80, 0);
    masked.mask.data = none.data();
    masked.mask.length = static_cast<int64_t>(none.size());
    const Outcome empty = run(column_major_cube(wide, wide.column_major.data()), masked);
    ASSERT_EQ(empty.status, tavlin::status_ok);
    EXPECT_EQ(empty.result.label_count, 0);
    EXPECT_EQ(empty.result.inside, 0);
    EXPECT_EQ(empty.labels, std::vector<int32_t>(80, 0));
}

// The refusals, each with its status and a text: NaN inside (not outside)
// the mask, the distance sums' overflow with normalisation off, a window of
// a larger scene, options the engine cannot use.
TEST(SegmentCube, RefusalsComeBackAsStatusesWithTexts) {
    const Scene s = make_scene(8, 9, 2);
    std::vector<double> with_nan = s.column_major;
    with_nan[5] = std::numeric_limits<double>::quiet_NaN();
    const tavlin::Cube nan_cube = column_major_cube(s, with_nan.data());
    EXPECT_EQ(run(nan_cube, options_for(4, 1)).status, tavlin::status_not_finite);
    std::vector<uint8_t> mask(72, 1);
    mask[5] = 0;
    tavlin::SegmentOptions masked = options_for(4, 1);
    masked.mask.data = mask.data();
    masked.mask.length = static_cast<int64_t>(mask.size());
    masked.mask.row_stride = 1;
    masked.mask.col_stride = 8;
    EXPECT_EQ(run(nan_cube, masked).status, tavlin::status_ok);

    std::vector<double> huge = s.column_major;
    huge[3] = 1e154;
    tavlin::SegmentOptions raw = options_for(4, 1);
    raw.normalize = false;
    const Outcome overflow = run(column_major_cube(s, huge.data()), raw);
    EXPECT_EQ(overflow.status, tavlin::status_range);
    EXPECT_EQ(overflow.result.largest, 1e154);
    EXPECT_NE(std::string(overflow.result.message).find("1e+154"), std::string::npos) << overflow.result.message;
    raw.normalize = true;
    EXPECT_EQ(run(column_major_cube(s, huge.data()), raw).status, tavlin::status_ok);

    // Its mirror: values whose squares round to 0 are refused for the kinds
    // that take the angle, as the overflow is; one value whose square does
    // not lifts the rule, and the other kinds and normalised values are
    // clustered.
    std::vector<double> tiny = s.column_major;
    for (double& v : tiny) v *= 1e-200;
    for (int32_t kind = 1; kind <= kind_count; ++kind) {
        SCOPED_TRACE(testing::Message() << "tiny values, kind " << kind);
        tavlin::SegmentOptions options = options_for(4, kind);
        options.normalize = false;
        const Outcome out = run(column_major_cube(s, tiny.data()), options);
        const bool angle = find_distance_kind(kind)->needs_norms;
        EXPECT_EQ(out.status, angle ? tavlin::status_underflow : tavlin::status_ok) << out.result.message;
        if (angle) {
            EXPECT_EQ(out.result.largest, *std::max_element(tiny.begin(), tiny.end()));
            EXPECT_NE(std::string(out.result.message).find("too small"), std::string::npos) << out.result.message;
            EXPECT_NE(std::string(out.result.message).find(find_distance_kind(kind)->name), std::string::npos);
        }
        options.normalize = true;
        EXPECT_EQ(run(column_major_cube(s, tiny.data()), options).status, tavlin::status_ok);
    }
    tavlin::SegmentOptions angle = options_for(4, 2);
    angle.normalize = false;
    std::vector<double> one_kept = tiny;
    one_kept[3] = 1e-150;
    EXPECT_EQ(run(column_major_cube(s, one_kept.data()), angle).status, tavlin::status_ok);

    struct Refusal {
        const char* what;
        tavlin::Status status;
        void (*change)(tavlin::Cube&, tavlin::SegmentOptions&);
    };
    const Refusal refusals[] = {
        {"origin", tavlin::status_not_supported, [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.origin_row = 2; }},
        {"scene", tavlin::status_not_supported, [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.scene_cols = 90; }},
        {"negative origin", tavlin::status_invalid_argument,
         [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.origin_col = -1; }},
        {"count 0", tavlin::status_invalid_argument, [](tavlin::Cube&, tavlin::SegmentOptions& o) { o.count = 0; }},
        {"count 2^31", tavlin::status_invalid_argument,
         [](tavlin::Cube&, tavlin::SegmentOptions& o) { o.count = int64_t(1) << 31; }},
        {"kind", tavlin::status_invalid_argument, [](tavlin::Cube&, tavlin::SegmentOptions& o) { o.kind = 0; }},
        {"weight", tavlin::status_invalid_argument,
         [](tavlin::Cube&, tavlin::SegmentOptions& o) {
             o.default_weight = false;
             o.weight = std::nan("");
         }},
        {"threads", tavlin::status_invalid_argument, [](tavlin::Cube&, tavlin::SegmentOptions& o) { o.threads = -1; }},
        {"stride", tavlin::status_invalid_argument, [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.col_stride = -8; }},
        {"type", tavlin::status_invalid_argument,
         [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.type = static_cast<tavlin::ElementType>(11); }},
        {"no data", tavlin::status_invalid_argument, [](tavlin::Cube& c, tavlin::SegmentOptions&) { c.data = nullptr; }},
        {"values", tavlin::status_invalid_argument,
         [](tavlin::Cube& c, tavlin::SegmentOptions&) {
             c.rows = 65536;
             c.cols = 32768;
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        tavlin::Cube cube = column_major_cube(s, s.column_major.data());
        tavlin::SegmentOptions options = options_for(4, 1);
        refusal.change(cube, options);
        const Outcome out = run(cube, options);
        EXPECT_EQ(out.status, refusal.status);
        EXPECT_GT(std::string(out.result.message).size(), 10u);
    }
    // The whole scene given by its size is the window itself.
    tavlin::Cube whole = column_major_cube(s, s.column_major.data());
    whole.scene_rows = 8;
    whole.scene_cols = 9;
    expect_same(run(whole, options_for(4, 1)), run(column_major_cube(s, s.column_major.data()), options_for(4, 1)));
}

namespace {

struct Calls {
    std::vector<int32_t> done;
    int32_t stop_at = 0;  // progress returns false here; 0: never
    int32_t interrupt_after = 0;  // the interrupt asks to stop after this many questions; 0: never
    int32_t questions = 0;
    std::vector<tavlin::Warning> warnings;
    std::vector<std::string> texts;
};

bool record_progress(int32_t done, int32_t total, void* context) {
    Calls& calls = *static_cast<Calls*>(context);
    EXPECT_EQ(total, tavlin::iteration_count);
    calls.done.push_back(done);
    return done != calls.stop_at;
}

bool ask_interrupt(void* context) {
    Calls& calls = *static_cast<Calls*>(context);
    return ++calls.questions == calls.interrupt_after;
}

void record_warning(tavlin::Warning code, const char* text, void* context) {
    static_cast<Calls*>(context)->warnings.push_back(code);
    static_cast<Calls*>(context)->texts.push_back(text);
}

}  // namespace

// Progress as each iteration finishes, the last once the labels are
// written; a false answer or the interrupt stops the call; the one-band
// warning for every kind but the Euclidean distance.
TEST(SegmentCube, ProgressInterruptAndWarningCallbacks) {
    const Scene s = make_scene(12, 14, 3);
    const tavlin::Cube cube = column_major_cube(s, s.column_major.data());
    // One thread, and teams, whose calling thread asks while the others go
    // on: the same questions and reports, in order.
    for (const int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Calls calls;
        tavlin::SegmentOptions options = options_for(9, 4);
        options.threads = threads;
        options.progress = record_progress;
        options.progress_context = &calls;
        options.interrupted = ask_interrupt;
        options.interrupt_context = &calls;
        const Outcome watched = run(cube, options);
        tavlin::SegmentOptions plain = options_for(9, 4);
        plain.threads = threads;
        expect_same(watched, run(cube, plain));
        EXPECT_EQ(calls.done, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        // Two while the cube is prepared (the converting copy's first block,
        // and before the first iteration), then one between two iterations.
        EXPECT_EQ(calls.questions, 11);

        // A stop while the cube is prepared ends the call before any
        // iteration: no report, no labels.
        for (const int32_t interrupt_after : {1, 2}) {
            Calls preparing;
            preparing.interrupt_after = interrupt_after;
            options.progress_context = &preparing;
            options.interrupt_context = &preparing;
            const Outcome stopped = run(cube, options);
            EXPECT_EQ(stopped.status, tavlin::status_interrupted);
            EXPECT_EQ(stopped.result.labels, nullptr);
            EXPECT_TRUE(preparing.done.empty());
            EXPECT_EQ(preparing.questions, interrupt_after);
        }

        for (const int32_t stop_at : {3, 10}) {
            Calls stopping;
            stopping.stop_at = stop_at;
            options.progress_context = &stopping;
            options.interrupt_context = &stopping;
            EXPECT_EQ(run(cube, options).status, tavlin::status_interrupted);
            EXPECT_EQ(stopping.done.back(), stop_at);
        }
        Calls interrupting;
        interrupting.interrupt_after = 6;
        options.progress_context = &interrupting;
        options.interrupt_context = &interrupting;
        EXPECT_EQ(run(cube, options).status, tavlin::status_interrupted);
        EXPECT_EQ(interrupting.done, (std::vector<int32_t>{1, 2, 3}));
    }

    const Scene one_band = make_scene(10, 10, 1);
    for (int32_t kind = 1; kind <= kind_count; ++kind) {
        Calls warned;
        tavlin::SegmentOptions o = options_for(4, kind);
        o.warning = record_warning;
        o.warning_context = &warned;
        ASSERT_EQ(run(column_major_cube(one_band, one_band.column_major.data()), o).status, tavlin::status_ok);
        EXPECT_EQ(warned.warnings.size(), kind == 1 ? 0u : 1u) << kind;
        if (!warned.texts.empty()) {
            // The kind table's note, whole, with the kind it was given.
            const DistanceKindInfo& info = *find_distance_kind(kind);
            const std::string& text = warned.texts[0];
            EXPECT_EQ(warned.warnings[0], tavlin::warning_one_band);
            EXPECT_EQ(text.find(std::string("distance '") + info.name + "'"), 0u) << text;
            EXPECT_NE(text.find(info.one_band_note), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.size() - 9), "(kind 1).") << text;
        }
        run(cube, o);
        EXPECT_EQ(warned.warnings.size(), kind == 1 ? 0u : 1u) << "three bands, kind " << kind;
    }
}

// The bare engine on the values as they are: the pipeline's bits for a
// double cube in the engine's layout with nothing to change; no fallback
// and no lowering (a count of 0 places no seed); prepare_values gives the
// pipeline's copy.
TEST(SegmentCube, PreparedValuesAndTheBareEngine) {
    const Scene s = make_scene(15, 11, 3);
    std::vector<double> engine_layout(s.column_major.size());
    for (int32_t c = 0; c < s.cols; ++c)
        for (int32_t r = 0; r < s.rows; ++r)
            for (int32_t b = 0; b < s.bands; ++b)
                engine_layout[(static_cast<size_t>(c) * s.rows + r) * s.bands + b] = scene_value(r, c, b);
    tavlin::SegmentOptions options = options_for(10, 3);
    options.default_weight = false;
    options.weight = 0.3;
    options.normalize = false;
    options.floor_low_values = false;
    tavlin::Cube cube = column_major_cube(s, engine_layout.data());
    cube.row_stride = s.bands;
    cube.col_stride = static_cast<int64_t>(s.rows) * s.bands;
    cube.band_stride = 1;
    const Outcome piped = run(cube, options);

    auto bare = [&](int64_t count) {
        tavlin::SegmentOptions o = options;
        o.count = count;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        Outcome out;
        out.status = tavlin::segment_prepared(engine_layout.data(), s.rows, s.cols, s.bands, o, tavlin::LabelTarget(),
                                              workspace, out.result);
        out.labels.assign(out.result.labels, out.result.labels + s.rows * s.cols);
        out.seed_rows.assign(out.result.seed_rows, out.result.seed_rows + out.result.label_count);
        out.seed_cols.assign(out.result.seed_cols, out.result.seed_cols + out.result.label_count);
        return out;
    };
    expect_same(piped, bare(10));
    const Outcome no_seed = bare(0);
    ASSERT_EQ(no_seed.status, tavlin::status_ok);
    EXPECT_EQ(no_seed.result.label_count, 0);
    EXPECT_EQ(no_seed.labels, std::vector<int32_t>(s.rows * s.cols, 0));

    std::vector<double> prepared(s.column_major.size());
    tavlin::Segmentation result;
    ASSERT_EQ(tavlin::prepare_values(column_major_cube(s, s.column_major.data()), true, true, 2, prepared.data(),
                                     result),
              tavlin::status_ok);
    double largest = 0.0;
    for (double v : s.column_major) largest = std::max(largest, std::fabs(v));
    EXPECT_EQ(result.scale, largest);
    for (size_t i = 0; i < prepared.size(); ++i) ASSERT_EQ(prepared[i], engine_layout[i] / largest) << i;
}
