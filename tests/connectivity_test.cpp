#include <gtest/gtest.h>

#include <vector>

#include "engine/clustering/connectivity.h"
#include "engine_support.h"

namespace {

struct ConnectivityCase {
    const char* name;
    int32_t W, H, n;
    std::vector<int32_t> labels;
    std::vector<int32_t> expected;
    int32_t expected_count;
};

void PrintTo(const ConnectivityCase& c, std::ostream* os) { *os << c.name; }

class ConnectivityCases : public ::testing::TestWithParam<ConnectivityCase> {};

TEST_P(ConnectivityCases, SegmentsAndLabelCount) {
    const ConnectivityCase& c = GetParam();
    ASSERT_EQ(c.labels.size(), static_cast<size_t>(c.W * c.H));
    std::vector<int32_t> final_labels(c.labels.size(), 99);
    int32_t L = -5;
    CountingAllocator counts;
    enforce_connectivity(c.labels.data(), c.W, c.H, c.n, final_labels.data(), L, counts.allocator());
    EXPECT_EQ(counts.live_blocks, 0u);
    EXPECT_EQ(final_labels, c.expected);
    EXPECT_EQ(L, c.expected_count);
}

std::vector<int32_t> repeated(int32_t value, size_t count) { return std::vector<int32_t>(count, value); }

std::vector<int32_t> raster_numbers(int32_t count) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) numbers.push_back(i);
    return numbers;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ConnectivityCases,
    ::testing::Values(
        // The lone 2 at (1, 1) takes the last relabelled neighbour: below wins.
        ConnectivityCase{"AdjacentLabelTieBreak", 5, 3, 3,
                         {0, 0, 0, 1, 1, /**/ 0, 2, 1, 1, 1, /**/ 0, 1, 1, 1, 1},
                         {0, 0, 0, 1, 1, /**/ 0, 1, 1, 1, 1, /**/ 0, 1, 1, 1, 1}, 2},
        // Without a relabelled pixel below, the right neighbour wins over the left.
        ConnectivityCase{"RightNeighbourBeatsLeft", 3, 2, 1, {0, 1, 1, /**/ 0, 2, 1}, {0, 1, 1, /**/ 0, 1, 1}, 2},
        ConnectivityCase{"UnassignedPixelsFormSegments", 6, 3, 2,
                         {0, 0, -1, -1, 1, 1, /**/ 0, 0, -1, -1, 1, 1, /**/ 0, 0, -1, -1, 1, 1},
                         {0, 0, 1, 1, 2, 2, /**/ 0, 0, 1, 1, 2, 2, /**/ 0, 0, 1, 1, 2, 2}, 3},
        ConnectivityCase{"SeparateRegionsOfOneLabel", 6, 2, 2,
                         {0, 0, 1, 1, 0, 0, /**/ 0, 0, 1, 1, 0, 0},
                         {0, 0, 1, 1, 2, 2, /**/ 0, 0, 1, 1, 2, 2}, 3},
        ConnectivityCase{"FirstSegmentIsFragment", 5, 4, 1,
                         [] { auto m = repeated(0, 20); m[0] = -1; return m; }(), repeated(0, 20), 1},
        // Every segment a fragment: all pixels end at 0, which is one label.
        ConnectivityCase{"AllFragmentsDiagonalsApart", 4, 2, 1,
                         {0, -1, 0, -1, /**/ -1, 0, -1, 0}, repeated(0, 8), 1},
        ConnectivityCase{"FragmentLimitZero", 3, 3, 3,
                         {0, 1, 0, /**/ 1, 0, 1, /**/ 0, 1, 0}, raster_numbers(9), 9},
        ConnectivityCase{"OneValueEverywhere", 4, 3, 2, repeated(5, 12), repeated(0, 12), 1},
        // One segment of 400 pixels, far beyond ten nominal sizes (400 / 40 = 10).
        ConnectivityCase{"SegmentBeyondTenNominalSizes", 20, 20, 40, repeated(3, 400), repeated(0, 400), 1},
        // A large unassigned region beside small clusters.
        ConnectivityCase{"LargeUnassignedRegion", 30, 2, 20,
                         [] { auto m = repeated(-1, 60); m[0] = 0; m[1] = 0; m[30] = 0; m[31] = 0; return m; }(),
                         [] { auto m = repeated(1, 60); m[0] = 0; m[1] = 0; m[30] = 0; m[31] = 0; return m; }(),
                         2}),
    [](const ::testing::TestParamInfo<ConnectivityCase>& info) { return std::string(info.param.name); });

}  // namespace
