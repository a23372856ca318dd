// The descriptors' reaches: every entry point refuses a cube, mask, label
// target, label map or cluster target whose extents and strides reach past
// its length or past 64 bits, before it reads or writes through it. The
// buffers here hold exactly their lengths, so under the sanitizers any read
// or write beyond them would stop the test; 1.1.0, which took no length,
// read and wrote beyond them for the first cases of each table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavlin/features.h"
#include "tavlin/hierarchy.h"
#include "tavlin/segment.h"
#include "tavlin/tiles.h"

namespace {

// Twice this is 2^63, one more than int64_t holds, so two steps of it already overflow.
constexpr int64_t big62 = int64_t(1) << 62;
constexpr int64_t largest = std::numeric_limits<int64_t>::max();

// The three extents differ, so exchanged axes give other strides. A band has 42 pixels and the
// cube 126 elements.
constexpr int32_t rows = 6;
constexpr int32_t cols = 7;
constexpr int32_t bands = 3;
constexpr int64_t pixels = int64_t(rows) * cols;

// Values run from 1 to 11 and are never zero. The first four are 1, 8, 4 and 11, and any eleven
// neighbours in the buffer all differ because 7 and 11 share no factor.
std::vector<double> cube_values() {
    std::vector<double> values(static_cast<size_t>(pixels * bands));
    for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0 + static_cast<double>((i * 7) % 11);
    return values;
}

// Element (r, c, b) lies at r + 6c + 42b. The last is 5 + 36 + 84 = 125, so the reach of 126
// equals the length exactly and taking one element off the length must be refused. The cube only
// points into values, which must outlive it.
tavlin::Cube column_major(const std::vector<double>& values) {
    tavlin::Cube cube;
    cube.data = values.data();
    cube.rows = rows;
    cube.cols = cols;
    cube.bands = bands;
    cube.row_stride = 1;
    cube.col_stride = rows;
    cube.band_stride = pixels;
    cube.length = static_cast<int64_t>(values.size());
    return cube;
}

// One descriptor's strides (two for a map) and the length it is given,
// relative to the whole buffer's when length_less is set.
struct Reach {
    // Shown through SCOPED_TRACE, so a failure names the case.
    const char* what;
    int64_t row_stride, col_stride, band_stride;
    // Subtracted from the valid length, so 0 keeps it. For the cube, 126 - 127 gives the length of
    // -1.
    int64_t length_less;
};

// Cases every descriptor must refuse: the strides, a product and a
// sum that overflow, a reach one past the length, a negative length.
const Reach refused_cube[] = {
    {"strides {2^62-1, 1, 1}", big62 - 1, 1, 1, 0},
    {"strides {1, 2^63/3, 1}", 1, largest / 3 + 1, 1, 0},
    {"strides {1, 2^40, 1}", 1, int64_t(1) << 40, 1, 0},
    {"strides {2^60, 2^60, 1}: each term fits, their sum does not", int64_t(1) << 60, int64_t(1) << 60, 1, 0},
    {"one element short", 1, rows, pixels, 1},
    {"a negative length", 1, rows, pixels, pixels * bands + 1},
};
// With 6 rows and 7 columns, 6 * 2^61 is 1.5 times 2^63, and five steps of either large row stride
// overflow too. The last case reaches 42 elements against a length of 41. The loops over maps
// don't read band_stride, which stays 0.
const Reach refused_map[] = {
    {"strides {1, 2^61}", 1, int64_t(1) << 61, 0, 0},
    {"row stride 2^62-1", big62 - 1, rows, 0, 0},
    {"row stride 2^63-1", largest, 1, 0, 0},
    {"one element short", 1, rows, 0, 1},
};

}  // namespace

// The reach is 1 plus the sum of (extent - 1) * stride over the three axes. It is 0 when an extent
// is zero and the remaining offsets fit, and -1 for a negative extent or stride or for a result
// beyond 64 bits.
TEST(DescriptorReach, IsOnePastTheLargestOffsetAndMinusOneBeyond64Bits) {
    EXPECT_EQ(tavlin::element_reach(rows, cols, bands, 1, rows, pixels), pixels * bands);
    // Band-interleaved strides 21, 3 and 1 give 5 * 21 + 6 * 3 + 2 = 125 as the last offset, so
    // the same reach as the column-major layout.
    EXPECT_EQ(tavlin::element_reach(rows, cols, bands, cols * bands, bands, 1), pixels * bands);
    // With zero strides all the elements share offset 0, which still needs one element.
    EXPECT_EQ(tavlin::element_reach(rows, cols, bands, 0, 0, 0), 1);
    // No element: no reach, whatever the strides of the empty axis; the
    // other axes' offsets, which the engine still forms, must fit.
    EXPECT_EQ(tavlin::element_reach(0, cols, bands, largest, 1, 1), 0);
    EXPECT_EQ(tavlin::element_reach(rows, cols, 0, 1, rows, largest), 0);
    // The bands are empty, yet the rows alone form 5 * (largest / 3), which is past 64 bits.
    EXPECT_EQ(tavlin::element_reach(rows, cols, 0, largest / 3, 1, 1), -1);
    // The largest offset that fits, and one step past it.
    EXPECT_EQ(tavlin::element_reach(2, 1, 1, largest - 1, 0, 0), largest);
    // The offset itself fits here, but the reach is one more and doesn't.
    EXPECT_EQ(tavlin::element_reach(2, 1, 1, largest, 0, 0), -1);
    // Two steps of 2^62 make 2^63, so the product overflows before anything is added.
    EXPECT_EQ(tavlin::element_reach(3, 1, 1, big62, 0, 0), -1);
    // 2^62 + (2^62 - 2) = 2^63 - 2 is the last offset, and one more is exactly the largest value.
    // The next line raises the sum by one, so only the final plus one overflows.
    EXPECT_EQ(tavlin::element_reach(2, 2, 1, big62, big62 - 2, 0), largest);
    EXPECT_EQ(tavlin::element_reach(2, 2, 1, big62, big62 - 1, 0), -1);
    // The first two axes sum to 2^63 - 1, which fits, and the single band step then overflows the
    // running sum.
    EXPECT_EQ(tavlin::element_reach(2, 2, 2, big62, big62 - 1, 1), -1);
    EXPECT_EQ(tavlin::element_reach(rows, cols, bands, 1, -1, pixels), -1);
    EXPECT_EQ(tavlin::element_reach(-1, cols, bands, 1, rows, pixels), -1);
}

// One valid set of cube, mask and label target is shown to work first. Each refusal then spoils
// just one of the three, so the start of the message can tell which descriptor was caught.
TEST(DescriptorReach, SegmentCubeRefusesEachDescriptorBeforeItReadsOrWrites) {
    const std::vector<double> values = cube_values();
    const std::vector<uint8_t> mask(static_cast<size_t>(pixels), 1);
    std::vector<int32_t> labels(static_cast<size_t>(pixels), -7);
    // Refills the labels before each call, so a count of 42 values of -7 afterwards proves that
    // this call wrote none. The workspace is new each time, so no call depends on an earlier one.
    const auto run = [&](const tavlin::Cube& cube, const tavlin::SegmentOptions& options,
                         const tavlin::LabelTarget& target, tavlin::Segmentation& result) {
        std::fill(labels.begin(), labels.end(), -7);
        tavlin::Workspace workspace(tavlin::standard_allocator());
        return tavlin::segment_cube(cube, options, target, workspace, result);
    };
    tavlin::SegmentOptions options;
    options.count = 6;
    options.mask.data = mask.data();
    options.mask.row_stride = 1;
    options.mask.col_stride = rows;
    options.mask.length = pixels;
    tavlin::LabelTarget target;
    target.data = labels.data();
    target.row_stride = 1;
    target.col_stride = rows;
    target.length = pixels;
    tavlin::Segmentation result;
    // Without this success, a refusal below could come from something other than the changed
    // descriptor.
    ASSERT_EQ(run(column_major(values), options, target, result), tavlin::status_ok) << result.message;
    // The mask selects all the pixels, so each must have received a label, and labels start above
    // zero.
    EXPECT_GT(*std::min_element(labels.begin(), labels.end()), 0);

    // rfind with position 0 can match only at the start of the message, so the comparison with 0
    // tests a prefix.
    const auto expect_refused = [&](const char* named, const tavlin::Cube& cube, const tavlin::SegmentOptions& o,
                                    const tavlin::LabelTarget& t) {
        EXPECT_EQ(run(cube, o, t, result), tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(result.message).rfind(named, 0), 0u) << result.message;
        EXPECT_EQ(std::count(labels.begin(), labels.end(), -7), pixels) << "a label was written";
    };
    // The cases fail in different ways. Strides of 2^60 give 5 * 2^60 and 6 * 2^60, which each
    // fit, but their sum of 11 * 2^60 passes 2^63 = 8 * 2^60. A column stride of 2^40 stays well
    // within 64 bits and is refused only because it passes the length.
    for (const Reach& r : refused_cube) {
        SCOPED_TRACE(std::string("cube ") + r.what);
        tavlin::Cube cube = column_major(values);
        cube.row_stride = r.row_stride;
        cube.col_stride = r.col_stride;
        cube.band_stride = r.band_stride;
        cube.length -= r.length_less;
        expect_refused("The cube's", cube, options, target);
    }
    // The mask and the label target have the same shape and strides, so one table serves both.
    // Each takes its turn while the other stays valid.
    for (const Reach& r : refused_map) {
        SCOPED_TRACE(std::string("mask and labels ") + r.what);
        tavlin::SegmentOptions masked = options;
        masked.mask.row_stride = r.row_stride;
        masked.mask.col_stride = r.col_stride;
        masked.mask.length -= r.length_less;
        expect_refused("The mask's", column_major(values), masked, target);
        tavlin::LabelTarget strided = target;
        strided.row_stride = r.row_stride;
        strided.col_stride = r.col_stride;
        strided.length -= r.length_less;
        expect_refused("The label target's", column_major(values), options, strided);
    }
    // A mask or label target without data reaches nothing; a cube without
    // elements neither (its length and strides are not looked at).
    tavlin::SegmentOptions unmasked = options;
    unmasked.mask = tavlin::PixelMask();
    EXPECT_EQ(run(column_major(values), unmasked, tavlin::LabelTarget(), result), tavlin::status_ok);
    // Only the bands are empty: rows and columns stay 6 and 7, and the label target is still
    // attached.
    tavlin::Cube empty = column_major(values);
    empty.bands = 0;
    empty.length = 0;
    empty.band_stride = largest;
    EXPECT_EQ(run(empty, unmasked, target, result), tavlin::status_ok) << result.message;
}

// Covers the two entry points that work on prepared values: one writes them from a cube, the other
// reads them from a plain pointer, so there the label target is the descriptor to spoil.
TEST(DescriptorReach, PreparedValuesAndTheBareEngineCheckTheirDescriptors) {
    const std::vector<double> values = cube_values();
    std::vector<double> out(values.size(), -7.0);
    tavlin::Segmentation result;
    tavlin::Cube cube = column_major(values);
    // The last column starts at 6 * 2^40, which fits in 64 bits but lies far past the 126
    // elements, so the length has to catch it.
    cube.col_stride = int64_t(1) << 40;
    EXPECT_EQ(tavlin::prepare_values(cube, true, false, 1, out.data(), result), tavlin::status_invalid_argument);
    EXPECT_EQ(std::count(out.begin(), out.end(), -7.0), static_cast<int64_t>(out.size()));
    std::vector<int32_t> labels(static_cast<size_t>(pixels), -7);
    tavlin::LabelTarget target;
    target.data = labels.data();
    target.row_stride = 1;
    // Here 6 * 2^61 already overflows, so the reach can't be formed at all.
    target.col_stride = int64_t(1) << 61;
    target.length = pixels;
    tavlin::SegmentOptions options;
    options.count = 6;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    EXPECT_EQ(tavlin::segment_prepared(values.data(), rows, cols, bands, options, target, workspace, result),
              tavlin::status_invalid_argument);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), -7), pixels);
}

// The features take a cube and a map, the measures one or two maps. Each is spoiled alone, and the
// one workspace serves all the calls, including those that follow a refusal.
TEST(DescriptorReach, FeaturesAndMeasuresCheckTheCubeAndEveryMap) {
    const std::vector<double> values = cube_values();
    std::vector<int32_t> map_values(static_cast<size_t>(pixels));
    // Labels 1 to 5 repeat along the buffer, so all five occur: labels 1 and 2 hold nine pixels
    // each and the others eight.
    for (int64_t p = 0; p < pixels; ++p) map_values[static_cast<size_t>(p)] = static_cast<int32_t>(1 + p % 5);
    tavlin::LabelMap map;
    map.data = map_values.data();
    map.rows = rows;
    map.cols = cols;
    map.row_stride = 1;
    map.col_stride = rows;
    map.length = pixels;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::Features features;
    ASSERT_EQ(tavlin::superpixel_features(column_major(values), map, tavlin::FeatureOptions(), workspace, features),
              tavlin::status_ok)
        << features.message;
    for (const Reach& r : refused_cube) {
        SCOPED_TRACE(std::string("cube ") + r.what);
        tavlin::Cube cube = column_major(values);
        cube.row_stride = r.row_stride;
        cube.col_stride = r.col_stride;
        cube.band_stride = r.band_stride;
        cube.length -= r.length_less;
        EXPECT_EQ(tavlin::superpixel_features(cube, map, tavlin::FeatureOptions(), workspace, features),
                  tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(features.message).rfind("The cube's", 0), 0u) << features.message;
    }
    for (const Reach& r : refused_map) {
        SCOPED_TRACE(std::string("map ") + r.what);
        tavlin::LabelMap strided = map;
        strided.row_stride = r.row_stride;
        strided.col_stride = r.col_stride;
        strided.length -= r.length_less;
        EXPECT_EQ(tavlin::superpixel_features(column_major(values), strided, tavlin::FeatureOptions(), workspace,
                                              features),
                  tavlin::status_invalid_argument);
        tavlin::Measure measure;
        // The spoiled map is the only map, then the second, then the first, so the two-map
        // measures together cover both positions. The message checked is the one present after the
        // third call.
        EXPECT_EQ(tavlin::compactness(strided, workspace, measure), tavlin::status_invalid_argument);
        EXPECT_EQ(tavlin::undersegmentation_error(map, strided, workspace, measure), tavlin::status_invalid_argument);
        EXPECT_EQ(tavlin::boundary_recall(strided, map, 1, workspace, measure), tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(measure.message).rfind("A map's", 0), 0u) << measure.message;
    }
}

// Same scheme for the hierarchy: a valid call, then the cube and the label map spoiled in turn,
// with the message telling which one was refused.
TEST(DescriptorReach, TheHierarchyChecksTheCubeAndTheLabels) {
    const std::vector<double> values = cube_values();
    std::vector<int32_t> map_values(static_cast<size_t>(pixels));
    for (int64_t p = 0; p < pixels; ++p) map_values[static_cast<size_t>(p)] = static_cast<int32_t>(1 + p % 5);
    tavlin::LabelMap map;
    map.data = map_values.data();
    map.rows = rows;
    map.cols = cols;
    map.row_stride = 1;
    map.col_stride = rows;
    map.length = pixels;
    // Both requested levels lie below the five labels of the map, and they go from finer to
    // coarser.
    const int64_t counts[] = {3, 1};
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::Hierarchy h;
    ASSERT_EQ(tavlin::superpixel_hierarchy(column_major(values), map, counts, 2, tavlin::HierarchyOptions(), workspace,
                                           h),
              tavlin::status_ok)
        << h.message;
    for (const Reach& r : refused_cube) {
        SCOPED_TRACE(std::string("cube ") + r.what);
        tavlin::Cube cube = column_major(values);
        cube.row_stride = r.row_stride;
        cube.col_stride = r.col_stride;
        cube.band_stride = r.band_stride;
        cube.length -= r.length_less;
        EXPECT_EQ(tavlin::superpixel_hierarchy(cube, map, counts, 2, tavlin::HierarchyOptions(), workspace, h),
                  tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(h.message).rfind("The cube's", 0), 0u) << h.message;
    }
    for (const Reach& r : refused_map) {
        SCOPED_TRACE(std::string("map ") + r.what);
        tavlin::LabelMap strided = map;
        strided.row_stride = r.row_stride;
        strided.col_stride = r.col_stride;
        strided.length -= r.length_less;
        EXPECT_EQ(tavlin::superpixel_hierarchy(column_major(values), strided, counts, 2, tavlin::HierarchyOptions(),
                                               workspace, h),
                  tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(h.message).rfind("A map's", 0), 0u) << h.message;
    }
}

// Follows the order of a tiled run: scan_part measures the data, plan_scene turns the scan's
// results into a plan, and segment_window needs that plan. Each descriptor is spoiled at the step
// that takes it.
TEST(DescriptorReach, TheTiledCallsCheckThePartTheMaskAndTheClusterTarget) {
    const std::vector<double> values = cube_values();
    const std::vector<uint8_t> mask(static_cast<size_t>(pixels), 1);
    tavlin::PixelMask whole_mask;
    whole_mask.data = mask.data();
    whole_mask.row_stride = 1;
    whole_mask.col_stride = rows;
    whole_mask.length = pixels;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::PartScan scan;
    ASSERT_EQ(tavlin::scan_part(column_major(values), whole_mask, false, 0.0, 1, workspace, scan), tavlin::status_ok);
    // The loops below pass scan as the output again, so the results of the valid call are copied
    // first. The plan request reads largest and inside from this copy.
    const tavlin::PartScan whole = scan;
    for (const Reach& r : refused_cube) {
        SCOPED_TRACE(std::string("part ") + r.what);
        tavlin::Cube part = column_major(values);
        part.row_stride = r.row_stride;
        part.col_stride = r.col_stride;
        part.band_stride = r.band_stride;
        part.length -= r.length_less;
        EXPECT_EQ(tavlin::scan_part(part, whole_mask, false, 0.0, 1, workspace, scan), tavlin::status_invalid_argument);
    }
    for (const Reach& r : refused_map) {
        SCOPED_TRACE(std::string("mask ") + r.what);
        tavlin::PixelMask strided = whole_mask;
        strided.row_stride = r.row_stride;
        strided.col_stride = r.col_stride;
        strided.length -= r.length_less;
        EXPECT_EQ(tavlin::scan_part(column_major(values), strided, false, 0.0, 1, workspace, scan),
                  tavlin::status_invalid_argument);
    }

    tavlin::ScenePlanRequest request;
    request.rows = rows;
    request.cols = cols;
    request.bands = bands;
    request.count = 9;
    request.largest = whole.largest;
    request.inside = whole.inside;
    tavlin::ScenePlan plan;
    ASSERT_EQ(tavlin::plan_scene(request, plan), tavlin::status_ok) << plan.message;
    tavlin::WindowRequest window;
    // The window is the whole cube and its core ends at the last row and column, so one window
    // serves for the scene.
    window.window = column_major(values);
    window.core_row1 = rows;
    window.core_col1 = cols;
    std::vector<int64_t> cluster(static_cast<size_t>(pixels), -7);
    // Row-major, unlike the cube: pixel (r, c) goes to 7r + c. The last is 5 * 7 + 6 = 41, which
    // fits the 42 elements exactly.
    const tavlin::ClusterTarget target{cluster.data(), cols, 1, pixels};
    tavlin::WindowSegmentation result;
    ASSERT_EQ(tavlin::segment_window(window, plan, target, workspace, result), tavlin::status_ok) << result.message;
    // The valid call has written its clusters, so the marker must be restored before unwritten
    // elements can be counted.
    std::fill(cluster.begin(), cluster.end(), -7);
    for (const Reach& r : refused_map) {
        SCOPED_TRACE(std::string("cluster target ") + r.what);
        // The fields are given in the order data, row stride, column stride, length. The one-short
        // case has column-major strides 1 and 6, which also reach 42 elements, against a length of
        // 41.
        const tavlin::ClusterTarget strided{cluster.data(), r.row_stride, r.col_stride, pixels - r.length_less};
        EXPECT_EQ(tavlin::segment_window(window, plan, strided, workspace, result), tavlin::status_invalid_argument);
        EXPECT_EQ(std::string(result.message).rfind("The cluster target's", 0), 0u) << result.message;
        // The buffer isn't refilled between cases, so a write by one refused call would fail the
        // later cases too.
        EXPECT_EQ(std::count(cluster.begin(), cluster.end(), -7), pixels);
    }
    // The cluster target is valid again and only the window's own cube reaches too far, so the
    // refusal has to come from checking the window.
    tavlin::WindowRequest far = window;
    far.window.col_stride = int64_t(1) << 40;
    EXPECT_EQ(tavlin::segment_window(far, plan, target, workspace, result), tavlin::status_invalid_argument);
}
