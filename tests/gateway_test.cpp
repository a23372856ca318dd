#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "call_support.h"
#include "gateway/count_errors.h"
#include "engine/kinds/distance_kinds.h"
#include "engine/clustering/segment_image.h"
#include "random_cases.h"
#include "engine/clustering/connectivity.h"
#include "environment.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// Every call, accepted or rejected, must leave no block of the host allocator
// and no host array behind.
class Gateway : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(standin::live_blocks(), 0u);
        EXPECT_EQ(standin::live_arrays(), 0u);
    }
};

// Deterministic values in [0, 1) for test images.
double hashed_value(int x, int y, int b) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(b) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<double>(h % 10007u) / 10007.0;
}

CallArguments random_call(int W, int H, int B, double K) {
    CallArguments a;
    a.image = make_image(W, H, B, [](int x, int y, int b) { return 0.05 + hashed_value(x, y, b); });
    a.width = W;
    a.height = H;
    a.band_count = B;
    a.superpixel_count = K;
    return a;
}

// ---- argument counts ------------------------------------------------------

struct CountCase {
    int nrhs, nlhs;
    const char* identifier;
    const char* message;
};

TEST_F(Gateway, ArgumentCountErrors) {
    const char* at_least = too_few_inputs_message;
    const char* too_many = too_many_inputs_message;
    const char* four_outputs = output_count_message;
    const CountCase cases[] = {
        {0, 4, "", at_least},
        {3, 1, "", at_least},  // only the input-count message, though the output count is wrong too
        {9, 4, "", too_many},
        {9, 1, "", too_many},
        {8, 0, output_count_identifier, four_outputs},
        {8, 3, output_count_identifier, four_outputs},
        {8, 5, output_count_identifier, four_outputs},
        {4, 4, "TAVLIN:nrhs", nullptr},
        {7, 4, "TAVLIN:nrhs", nullptr},
        {5, 3, output_count_identifier, four_outputs},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "nrhs " << c.nrhs << " nlhs " << c.nlhs);
        ArrayList inputs = make_inputs(random_call(4, 4, 2, 1));
        inputs.arrays.push_back(standin::make_scalar(0));  // a ninth input
        const standin::HostError error = call_expecting_error(c.nlhs, inputs, c.nrhs);
        EXPECT_EQ(error.identifier, c.identifier);
        if (c.message != nullptr) {
            EXPECT_STREQ(error.what(), c.message);
        } else {
            EXPECT_NE(std::string(error.what()).find("connectivity"), std::string::npos) << error.what();
        }
    }
}

// ---- rejected inputs ------------------------------------------------------

struct RejectCase {
    const char* name;
    std::function<void(ArrayList&)> spoil;
    const char* identifier;
};

void replace(ArrayList& inputs, int position, mxArray* array) {
    mxDestroyArray(inputs.arrays[position]);
    inputs.arrays[position] = array;
}

std::function<void(ArrayList&)> set_scalar(int position, double value) {
    return [=](ArrayList& in) { replace(in, position, standin::make_scalar(value)); };
}

TEST_F(Gateway, RejectedInputs) {
    const RejectCase cases[] = {
        {"height NaN", set_scalar(1, nan_value), "TAVLIN:input"},
        {"height negative", set_scalar(1, -1), "TAVLIN:input"},
        {"width infinite", set_scalar(2, inf_value), "TAVLIN:input"},
        {"band count 2^31", set_scalar(3, 2147483648.0), "TAVLIN:input"},
        {"band count -0.5 truncates to 0", set_scalar(3, -0.5), nullptr},
        {"superpixel count -2^31-1", set_scalar(4, -2147483649.0), "TAVLIN:input"},
        {"distance kind 1e10", set_scalar(6, 1e10), "TAVLIN:input"},
        {"width char", [](ArrayList& in) { replace(in, 2, standin::make_array(mxCHAR_CLASS, 1, 1, {4})); },
         "TAVLIN:input"},
        {"height empty", [](ArrayList& in) { replace(in, 1, standin::make_array(mxDOUBLE_CLASS, 0, 0, {})); },
         "TAVLIN:input"},
        {"weight complex",
         [](ArrayList& in) { replace(in, 5, standin::make_array(mxDOUBLE_CLASS, 1, 1, {0.5}, true)); },
         "TAVLIN:input"},
        {"connectivity empty",
         [](ArrayList& in) { replace(in, 7, standin::make_array(mxDOUBLE_CLASS, 1, 0, {})); }, "TAVLIN:input"},
        {"pixel count beyond 32 bits",
         [](ArrayList& in) {
             replace(in, 1, standin::make_scalar(65536));
             replace(in, 2, standin::make_scalar(32768));
         },
         "TAVLIN:input"},
        {"image single",
         [](ArrayList& in) {
             replace(in, 0, standin::make_array(mxSINGLE_CLASS, 32, 1, std::vector<double>(32, 1.0)));
         },
         "TAVLIN:image"},
        {"image complex",
         [](ArrayList& in) {
             replace(in, 0, standin::make_array(mxDOUBLE_CLASS, 32, 1, std::vector<double>(32, 1.0), true));
         },
         "TAVLIN:image"},
        {"image sparse",
         [](ArrayList& in) {
             replace(in, 0, standin::make_array(mxDOUBLE_CLASS, 32, 1, std::vector<double>(32, 1.0), false, true));
         },
         "TAVLIN:image"},
        {"image one value short",
         [](ArrayList& in) { replace(in, 0, standin::make_array(mxDOUBLE_CLASS, 31, 1, std::vector<double>(31, 1.0))); },
         "TAVLIN:image"},
        {"image far too short for a huge band count", set_scalar(3, 2147483647.0), "TAVLIN:image"},
        {"distance kind 0", set_scalar(6, 0), "TAVLIN:kind"},
        {"distance kind 5", set_scalar(6, 5), "TAVLIN:kind"},
        {"distance kind -1", set_scalar(6, -1), "TAVLIN:kind"},
        {"distance kind 0.9 truncates to 0", set_scalar(6, 0.9), "TAVLIN:kind"},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayList inputs = make_inputs(random_call(4, 4, 2, 2));
        c.spoil(inputs);
        if (c.identifier == nullptr) {
            std::vector<mxArray*> outputs(4, nullptr);
            EXPECT_NO_THROW(mexFunction(4, outputs.data(), 8, inputs.inputs()));
            for (mxArray* array : outputs) mxDestroyArray(array);
            continue;
        }
        const standin::HostError error = call_expecting_error(4, inputs, 8);
        EXPECT_EQ(error.identifier, c.identifier);
        EXPECT_EQ(standin::live_blocks(), 0u);
    }
}

// ---- shapes, truncation and the switch ------------------------------------

TEST_F(Gateway, OutputShapesAndClasses) {
    for (double connectivity : {0.0, 1.0}) {
        CallArguments a = random_call(9, 7, 3, 6);
        a.connectivity = connectivity;
        const CallOutputs out = call_tavlin(a);
        const size_t L = static_cast<size_t>(out.label_count);
        EXPECT_EQ(out.classes[0], mxINT32_CLASS);
        EXPECT_EQ(out.classes[1], mxINT32_CLASS);
        EXPECT_EQ(out.classes[2], mxDOUBLE_CLASS);
        EXPECT_EQ(out.classes[3], mxDOUBLE_CLASS);
        const size_t expected_columns[4] = {63, 1, L, L};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out.rows[i], 1u);
            EXPECT_EQ(out.columns[i], expected_columns[i]);
        }
    }
}

// Integer inputs are truncated toward zero: 2.7 is kind 2, a request of 100.7 is 100.
TEST_F(Gateway, IntegerInputsAreTruncated) {
    CallArguments whole = random_call(30, 20, 4, 10);
    whole.distance_kind = 2;
    CallArguments fractional = whole;
    fractional.distance_kind = 2.7;
    fractional.superpixel_count = 10.7;
    fractional.height = 20.9;
    const CallOutputs a = call_tavlin(whole);
    const CallOutputs b = call_tavlin(fractional);
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_EQ(a.seed_x, b.seed_x);
    EXPECT_EQ(a.seed_y, b.seed_y);
}

// The switch is on exactly when its value truncates to 1; when on, output 1 is
// the connectivity pass applied to the clustering labels of the same call.
TEST_F(Gateway, ConnectivitySwitch) {
    CallArguments off = random_call(14, 11, 3, 9);
    off.connectivity = 0;
    off.spatial_weight = 0.05;  // a weak spatial term leaves fragmented clusters
    const CallOutputs clustered = call_tavlin(off);
    const int32_t n = clustered.label_count;
    ASSERT_GT(n, 0);

    std::vector<int32_t> clustering(clustered.labels.size());
    for (size_t p = 0; p < clustering.size(); ++p) clustering[p] = clustered.labels[p] - 1;
    std::vector<int32_t> segments(clustering.size());
    int32_t L = 0;
    enforce_connectivity(clustering.data(), 14, 11, n, segments.data(), L, standard_allocator());
    ASSERT_NE(segments, clustering) << "the pass must change this map for the test to tell on from off";

    for (double value : {1.0, 1.5, 1.999}) {
        SCOPED_TRACE(value);
        CallArguments on = off;
        on.connectivity = value;
        const CallOutputs out = call_tavlin(on);
        EXPECT_EQ(out.label_count, L);
        ASSERT_EQ(out.labels.size(), segments.size());
        const std::set<int32_t> distinct(out.labels.begin(), out.labels.end());
        EXPECT_EQ(distinct.size(), static_cast<size_t>(L));
        EXPECT_EQ(*distinct.begin(), 1);
        EXPECT_EQ(*distinct.rbegin(), L);
        for (size_t p = 0; p < segments.size(); ++p) EXPECT_EQ(out.labels[p], segments[p] + 1);
        for (int32_t i = 0; i < L && i < n; ++i) EXPECT_EQ(out.seed_x[i], clustered.seed_x[i]);
    }
    for (double value : {0.0, 0.9, 2.0, -1.0, nan_value, 1e300, -inf_value}) {
        SCOPED_TRACE(value);
        CallArguments other = off;
        other.connectivity = value;
        const CallOutputs out = call_tavlin(other);
        EXPECT_EQ(out.labels, clustered.labels);
        EXPECT_EQ(out.label_count, n);
    }
}

// No seed placed: every pixel unassigned, no label, empty positions, whatever
// the switch.
TEST_F(Gateway, NoSeeds) {
    struct Case {
        int W, H;
        double K;
    };
    for (const Case& c : {Case{10, 12, 1}, Case{5, 3, 61}, Case{6, 6, 0}, Case{6, 6, -4}, Case{0, 7, 3}}) {
        for (double connectivity : {0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " K " << c.K << " switch " << connectivity);
            CallArguments a = random_call(c.W, c.H, 2, c.K);
            a.connectivity = connectivity;
            const CallOutputs out = call_tavlin(a);
            EXPECT_EQ(out.labels, std::vector<int32_t>(static_cast<size_t>(c.W * c.H), 0));
            EXPECT_EQ(out.label_count, 0);
            EXPECT_EQ(out.columns[2], 0u);
            EXPECT_EQ(out.columns[3], 0u);
        }
    }
}

// With the switch on, more segments than seeds can come back: the positions
// past the seed count have no seed and read NaN.
TEST_F(Gateway, MoreSegmentsThanSeedsHaveNoPosition) {
    // Stripes two pixels wide under a purely spectral distance: each of the 10
    // seeds (S = 4, one row in the 40 x 4 image) claims both kinds of stripe,
    // and every stripe becomes a segment of its own.
    CallArguments a = random_call(40, 4, 1, 10);
    a.image = make_image(40, 4, 1, [](int x, int, int) { return (x / 2) % 2 == 0 ? 1.0 : 50.0; });
    a.spatial_weight = 0.0;
    a.connectivity = 1;
    const CallOutputs out = call_tavlin(a);
    ASSERT_GT(out.label_count, 10) << "the stripes must give more segments than seeds";
    for (int32_t i = 0; i < out.label_count; ++i) {
        EXPECT_EQ(std::isnan(out.seed_x[i]), i >= 10) << i;
        EXPECT_EQ(std::isnan(out.seed_y[i]), i >= 10) << i;
    }
}

// ---- the whole job --------------------------------------------------------

// Three regions with distinct spectra and a little non-proportional texture:
// under every kind each superpixel lies inside one region, and the positions
// are the 1-based centroids of the labelled pixels.
TEST_F(Gateway, LabelsFollowRegionsUnderEveryKind) {
    const int W = 24, H = 16, B = 6;
    auto region = [](int x, int y) { return x < 12 ? 0 : (y < 8 ? 1 : 2); };
    const double spectra[3][B] = {{0.9, 0.8, 0.6, 0.4, 0.3, 0.2},
                                  {0.2, 0.3, 0.5, 0.7, 0.8, 0.9},
                                  {0.5, 0.9, 0.2, 0.8, 0.3, 0.6}};
    CallArguments a;
    a.image = make_image(W, H, B, [&](int x, int y, int b) {
        return spectra[region(x, y)][b] * (1.0 + 0.001 * hashed_value(x, y, b));
    });
    a.width = W;
    a.height = H;
    a.band_count = B;
    a.superpixel_count = 24;
    a.spatial_weight = 1e-4;
    for (const DistanceKindInfo& info : distance_kinds) {
        const int kind = info.number;
        SCOPED_TRACE(kind);
        a.distance_kind = kind;
        const CallOutputs out = call_tavlin(a);
        ASSERT_EQ(out.label_count, 24);
        std::map<int32_t, std::set<int>> regions_of_label;
        std::vector<double> x_sum(24, 0.0), y_sum(24, 0.0), count(24, 0.0);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const int32_t label = out.labels[y * W + x];
                ASSERT_GE(label, 1) << "pixel (" << x << ", " << y << ") unassigned";
                regions_of_label[label].insert(region(x, y));
                x_sum[label - 1] += x;
                y_sum[label - 1] += y;
                count[label - 1] += 1.0;
            }
        }
        for (const auto& entry : regions_of_label) EXPECT_EQ(entry.second.size(), 1u) << "label " << entry.first;
        for (int k = 0; k < 24; ++k) {
            if (count[k] == 0) continue;
            EXPECT_DOUBLE_EQ(out.seed_x[k], x_sum[k] / count[k] + 1.0);
            EXPECT_DOUBLE_EQ(out.seed_y[k], y_sum[k] / count[k] + 1.0);
        }
    }
}

TEST_F(Gateway, RepeatedCallsAreBitIdentical) {
    for (const DistanceKindInfo& info : distance_kinds) {
        const int kind = info.number;
        CallArguments a = random_call(23, 17, 5, 12);
        a.distance_kind = kind;
        a.connectivity = kind % 2;
        const CallOutputs first = call_tavlin(a);
        const CallOutputs second = call_tavlin(a);
        EXPECT_EQ(first.labels, second.labels);
        EXPECT_EQ(first.label_count, second.label_count);
        EXPECT_TRUE(same_bits(first.seed_x, second.seed_x));
        EXPECT_TRUE(same_bits(first.seed_y, second.seed_y));
    }
}

// The gateway returns the engine's segmentation, shifted to 1-based, whatever
// TAVLIN_NUM_THREADS says (unset, a count, nonsense).
TEST_F(Gateway, ReturnsTheEnginesSegmentation) {
    Random r{9113};
    const char* settings[] = {"1", "2", "7", "", "x"};
    for (int i = 0; i < 40; ++i) {
        const Case c = random_case(r, pick(r, 1, 30), pick(r, 1, 30));
        SCOPED_TRACE(c.description);
        SegmentationInput request = request_for(c);
        request.options.threads = 1;
        Workspace workspace(standard_allocator());
        SegmentationOutput expected;
        segment_image(request, workspace, expected);

        CallArguments a;
        a.image = c.image;
        a.width = c.W;
        a.height = c.H;
        a.band_count = c.B;
        a.superpixel_count = c.K;
        a.spatial_weight = c.m;
        a.distance_kind = c.kind;
        a.connectivity = c.connectivity;
        set_environment("TAVLIN_NUM_THREADS", settings[i % 5]);
        const CallOutputs actual = call_tavlin(a);
        set_environment("TAVLIN_NUM_THREADS", nullptr);
        ASSERT_EQ(actual.label_count, expected.label_count);
        ASSERT_EQ(actual.labels.size(), static_cast<size_t>(c.W) * c.H);
        for (size_t p = 0; p < actual.labels.size(); ++p) ASSERT_EQ(actual.labels[p], expected.labels[p] + 1);
        for (int32_t k = 0; k < expected.label_count; ++k) {
            const double x = k < expected.seed_count ? expected.seed_x[k] + 1.0 : std::nan("");
            const double y = k < expected.seed_count ? expected.seed_y[k] + 1.0 : std::nan("");
            EXPECT_TRUE(same_bits({actual.seed_x[k]}, {x}));
            EXPECT_TRUE(same_bits({actual.seed_y[k]}, {y}));
        }
    }
}

// A checkerboard of zero and one spectra under the angle: the zero pixels are
// never claimed and every segment of the pass is a fragment. Every pixel then
// carries one label, so the count is 1 and the one position is seed 0's.
TEST_F(Gateway, AllFragmentsGiveOneLabel) {
    CallArguments a;
    a.image = make_image(8, 10, 4, [](int x, int y, int) { return static_cast<double>((x + y) % 2); });
    a.width = 8;
    a.height = 10;
    a.band_count = 4;
    a.superpixel_count = 4;
    a.spatial_weight = 0.05;
    a.distance_kind = 2;
    a.connectivity = 0;
    const CallOutputs clustered = call_tavlin(a);
    ASSERT_GE(clustered.label_count, 1);
    a.connectivity = 1;
    const CallOutputs out = call_tavlin(a);
    EXPECT_EQ(out.label_count, 1);
    EXPECT_EQ(out.labels, std::vector<int32_t>(80, 1));
    ASSERT_EQ(out.seed_x.size(), 1u);
    EXPECT_TRUE(same_bits(out.seed_x, {clustered.seed_x[0]}));
    EXPECT_TRUE(same_bits(out.seed_y, {clustered.seed_y[0]}));
}

// A NaN pixel where a seed starts leaves that seed without pixels. It stays
// where it was instead of jumping to the corner, where under the Euclidean
// distance its zero spectrum would take the dark pixels of the top-left window.
TEST_F(Gateway, EmptySeedStaysAwayFromTheCorner) {
    CallArguments clean;
    clean.image = make_image(30, 30, 3, [](int x, int y, int b) { return 0.5 + 0.01 * hashed_value(x, y, b); });
    for (int p = 0; p < 3; ++p)
        for (int b = 0; b < 3; ++b) clean.image[p * 3 + b] = 0.01;
    clean.width = 30;
    clean.height = 30;
    clean.band_count = 3;
    clean.superpixel_count = 9;
    clean.spatial_weight = 0.2;
    clean.distance_kind = 1;
    clean.connectivity = 0;
    CallArguments with_nan = clean;
    const int seed_pixel = 15 * 30 + 15;  // seed 4 of the 3 x 3 grid
    for (int b = 0; b < 3; ++b) with_nan.image[seed_pixel * 3 + b] = nan_value;
    const CallOutputs a = call_tavlin(clean);
    const CallOutputs b = call_tavlin(with_nan);
    ASSERT_EQ(b.label_count, 9);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(b.labels[p], a.labels[p]) << "pixel " << p;
    EXPECT_EQ(b.labels[seed_pixel], 0);
    EXPECT_EQ(b.seed_x[4], 16.0);
    EXPECT_EQ(b.seed_y[4], 16.0);
    for (int k = 0; k < 9; ++k) EXPECT_FALSE(b.seed_x[k] == 1.0 && b.seed_y[k] == 1.0) << "seed " << k;
}

}  // namespace
