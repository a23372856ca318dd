// Features and measures through the public call (tavlin/features.h): maps
// in any class and layout read as the same labels, the band-plane copy of
// a pixel-interleaved cube gives the planar cube's bits, rows and cols
// come back as such, and a bad map is named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavlin/features.h"

namespace {

constexpr int32_t rows = 9;
constexpr int32_t cols = 13;
constexpr int32_t bands = 3;

int32_t label_at(int32_t r, int32_t c) { return r < 2 && c < 2 ? 0 : 1 + (r / 3) * 5 + c / 3; }  // 0: unassigned

double value_at(int32_t r, int32_t c, int32_t b) { return std::sin(0.7 * r + 1.3 * c + 0.4 * b) + 0.1 * b; }

template <typename T>
tavlin::LabelMap map_of(std::vector<T>& data, tavlin::ElementType type, bool column_major) {
    data.resize(static_cast<size_t>(rows) * cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) data[column_major ? c * rows + r : r * cols + c] = static_cast<T>(label_at(r, c));
    tavlin::LabelMap map;
    map.data = data.data();
    map.type = type;
    map.rows = rows;
    map.cols = cols;
    map.row_stride = column_major ? 1 : cols;
    map.col_stride = column_major ? rows : 1;
    map.length = static_cast<int64_t>(data.size());
    return map;
}

// Every feature as bits, for comparison.
std::vector<double> flatten(const tavlin::Features& f) {
    std::vector<double> out{static_cast<double>(f.count), static_cast<double>(f.unassigned),
                            static_cast<double>(f.edge_count)};
    for (int32_t i = 0; i < f.count; ++i) {
        out.insert(out.end(), {static_cast<double>(f.pixel_count[i]), f.centroid_row[i], f.centroid_col[i],
                               static_cast<double>(f.first_row[i]), static_cast<double>(f.first_col[i]),
                               static_cast<double>(f.last_row[i]), static_cast<double>(f.last_col[i]),
                               static_cast<double>(f.perimeter[i])});
    }
    for (int64_t k = 0; k < static_cast<int64_t>(f.count) * f.bands; ++k) out.insert(out.end(), {f.mean[k], f.deviation[k]});
    for (int64_t e = 0; e < f.edge_count; ++e) {
        out.insert(out.end(), {static_cast<double>(f.edge_a[e]), static_cast<double>(f.edge_b[e]),
                               static_cast<double>(f.edge_length[e])});
    }
    return out;
}

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, &a[i], 8);
        std::memcpy(&y, &b[i], 8);
        EXPECT_EQ(x, y) << "entry " << i;
    }
}

}  // namespace

TEST(FeaturesCall, EveryMapAndCubeLayoutGivesTheSameBits) {
    std::vector<double> planar(static_cast<size_t>(rows) * cols * bands);
    std::vector<double> interleaved(planar.size());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            for (int32_t b = 0; b < bands; ++b) {
                planar[(static_cast<size_t>(b) * cols + c) * rows + r] = value_at(r, c, b);
                interleaved[(static_cast<size_t>(r) * cols + c) * bands + b] = value_at(r, c, b);
            }
    tavlin::Cube column_major;
    column_major.data = planar.data();
    column_major.rows = rows;
    column_major.cols = cols;
    column_major.bands = bands;
    column_major.row_stride = 1;
    column_major.col_stride = rows;
    column_major.band_stride = rows * cols;
    column_major.length = static_cast<int64_t>(planar.size());
    tavlin::Cube c_order = column_major;
    c_order.data = interleaved.data();
    c_order.row_stride = cols * bands;
    c_order.col_stride = bands;
    c_order.band_stride = 1;
    c_order.length = static_cast<int64_t>(interleaved.size());

    std::vector<double> as_double;
    std::vector<int64_t> as_int64;
    std::vector<uint8_t> as_uint8;
    const tavlin::LabelMap maps[] = {map_of(as_double, tavlin::element_double, true),
                                     map_of(as_int64, tavlin::element_int64, false),
                                     map_of(as_uint8, tavlin::element_uint8, true)};
    tavlin::FeatureOptions options;
    options.deviation = true;
    std::vector<double> first;
    for (const tavlin::Cube* cube : {&column_major, &c_order}) {
        for (const tavlin::LabelMap& map : maps) {
            for (int32_t threads : {1, 3}) {
                options.threads = threads;
                tavlin::Workspace workspace(tavlin::standard_allocator());
                tavlin::Features f;
                ASSERT_EQ(tavlin::superpixel_features(*cube, map, options, workspace, f), tavlin::status_ok)
                    << f.message;
                const std::vector<double> bits = flatten(f);
                if (first.empty()) {
                    first = bits;
                    // Rows and cols as named: label 1 covers rows 0..2, cols 0..2
                    // less the unassigned 2 x 2 corner.
                    EXPECT_EQ(f.count, 15);
                    EXPECT_EQ(f.unassigned, 4);
                    EXPECT_EQ(f.pixel_count[0], 5);
                    EXPECT_EQ(f.first_row[0], 0);
                    EXPECT_EQ(f.last_row[0], 2);
                    EXPECT_EQ(f.first_col[0], 0);
                    EXPECT_EQ(f.last_col[1], 5);  // label 2: cols 3..5
                    EXPECT_EQ(f.first_col[1], 3);
                    EXPECT_EQ(f.last_row[1], 2);
                } else {
                    expect_same_bits(first, bits);
                }
            }
        }
    }
}

TEST(FeaturesCall, MeasuresReadAnyLayoutAndNameTheBadMap) {
    std::vector<double> labels_double;
    std::vector<int32_t> labels_int32;
    std::vector<int16_t> truth_int16;
    const tavlin::LabelMap a = map_of(labels_double, tavlin::element_double, true);
    const tavlin::LabelMap b = map_of(labels_int32, tavlin::element_int32, false);
    tavlin::LabelMap truth = map_of(truth_int16, tavlin::element_int16, false);
    // Two truth segments split at row 4, across the superpixels of rows 3 .. 5.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) truth_int16[r * cols + c] = static_cast<int16_t>(r < 4 ? 1 : 2);
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::Measure x, y;
    ASSERT_EQ(tavlin::undersegmentation_error(a, truth, workspace, x), tavlin::status_ok);
    ASSERT_EQ(tavlin::undersegmentation_error(b, truth, workspace, y), tavlin::status_ok);
    EXPECT_EQ(x.value, y.value);
    EXPECT_GT(x.value, 0.0);
    ASSERT_EQ(tavlin::boundary_recall(a, truth, 1, workspace, x), tavlin::status_ok);
    ASSERT_EQ(tavlin::boundary_recall(b, truth, 1000000, workspace, y), tavlin::status_ok);
    EXPECT_LE(x.value, y.value);
    EXPECT_EQ(y.value, 1.0);  // a tolerance beyond the map reaches every pixel
    ASSERT_EQ(tavlin::compactness(a, workspace, x), tavlin::status_ok);
    ASSERT_EQ(tavlin::compactness(b, workspace, y), tavlin::status_ok);
    EXPECT_EQ(x.value, y.value);
    EXPECT_EQ(x.count, 15);

    labels_double[4] = 2.5;
    EXPECT_EQ(tavlin::compactness(a, workspace, x), tavlin::status_invalid_argument);
    EXPECT_EQ(x.fault, tavlin::map_fault_labels);
    labels_double[4] = rows * cols + 1.0;
    EXPECT_EQ(tavlin::undersegmentation_error(a, truth, workspace, x), tavlin::status_invalid_argument);
    EXPECT_EQ(x.fault, tavlin::map_fault_labels);
    truth_int16[3] = -1;
    EXPECT_EQ(tavlin::boundary_recall(b, truth, 1, workspace, x), tavlin::status_invalid_argument);
    EXPECT_EQ(x.fault, tavlin::map_fault_truth);
    truth.rows = rows - 1;
    EXPECT_EQ(tavlin::boundary_recall(b, truth, 1, workspace, x), tavlin::status_invalid_argument);
    EXPECT_EQ(x.fault, tavlin::map_fault_none);
    EXPECT_EQ(tavlin::boundary_recall(b, b, -1, workspace, x), tavlin::status_invalid_argument);
}
