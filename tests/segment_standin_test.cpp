// tavlin_private's segment operation, the front end's compiled path, through
// the stand-in host: a K above the pixel count is lowered (compared as doubles, whatever
// its size) and reported; values whose distance sums would overflow with
// normalisation off are refused before the engine's copy of the cube is
// allocated; and no call leaves a host block or array behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gateway/private_segment_arguments.h"
#include "standin_host.h"

namespace {

constexpr size_t rows = 4;
constexpr size_t cols = 5;
constexpr size_t bands = 3;

std::vector<double> cube_values(double scale) {
    std::vector<double> values(rows * cols * bands);
    for (size_t i = 0; i < values.size(); ++i) values[i] = scale * (0.25 + static_cast<double>((i * 37) % 11) / 16.0);
    return values;
}

// The inputs of a call, owned; K, the cube's scale and the switches vary.
struct Call {
    std::vector<mxArray*> inputs;
    explicit Call(double K, double scale = 1.0, bool normalize = true, size_t call_rows = rows) {
        inputs.push_back(standin::make_text("segment"));
        inputs.push_back(standin::make_cube(mxDOUBLE_CLASS, call_rows, cols, bands, cube_values(scale)));
        inputs.push_back(standin::make_scalar(K));
        inputs.push_back(standin::make_scalar(1));                                   // Euclidean
        inputs.push_back(standin::make_array(mxDOUBLE_CLASS, 0, 0, {}));             // default weight
        inputs.push_back(standin::make_scalar(0));                                   // no connectivity pass
        inputs.push_back(standin::make_scalar(normalize ? 1 : 0));
        inputs.push_back(standin::make_scalar(1));                                   // floor
        inputs.push_back(standin::make_scalar(1));                                   // one thread
    }
    void add_mask(const std::vector<double>& inside) {
        inputs.push_back(standin::make_array(mxLOGICAL_CLASS, rows, cols, inside));
    }
    ~Call() {
        for (mxArray* a : inputs) mxDestroyArray(a);
    }
};

struct Result {
    std::vector<double> labels;
    double count = 0;
    std::vector<double> settings;
};

Result run(Call& call) {
    mxArray* outputs[segment_output_count] = {};
    standin::call_module(segment_output_count, outputs, static_cast<int>(call.inputs.size()),
                         const_cast<const mxArray**>(call.inputs.data()));
    Result r;
    r.labels = standin::values_of(outputs[segment_output_labels]);
    r.count = standin::values_of(outputs[segment_output_label_count])[0];
    r.settings = standin::values_of(outputs[segment_output_settings]);
    for (mxArray* a : outputs) mxDestroyArray(a);
    return r;
}

standin::HostError error_of(Call& call) {
    mxArray* outputs[segment_output_count] = {};
    try {
        standin::call_module(segment_output_count, outputs, static_cast<int>(call.inputs.size()),
                             const_cast<const mxArray**>(call.inputs.data()));
    } catch (const standin::HostError& e) {
        return e;
    }
    for (mxArray* a : outputs) mxDestroyArray(a);
    ADD_FAILURE() << "the call raised no error";
    return standin::HostError("", "");
}

class SegmentGateway : public ::testing::Test {
protected:
    void TearDown() override {
        standin::set_allocation_cap(0);
        EXPECT_EQ(standin::live_blocks(), 0u);
        EXPECT_EQ(standin::live_arrays(), 0u);
    }
};

}  // namespace

TEST_F(SegmentGateway, AKAboveThePixelCountIsLoweredToIt) {
    Call at_count(20);
    const Result expected = run(at_count);
    ASSERT_EQ(expected.settings.size(), 5u);
    EXPECT_EQ(expected.settings[3], 20.0);
    EXPECT_EQ(expected.count, 20.0);  // one seed a pixel
    const double max = std::numeric_limits<double>::max();
    for (double K : {21.0, 500.0, 2147483648.0, 1e12, 1e300, max}) {
        Call call(K);
        const Result r = run(call);
        EXPECT_EQ(r.labels, expected.labels) << K;
        EXPECT_EQ(r.count, expected.count) << K;
        EXPECT_EQ(r.settings[3], 20.0) << K;
    }
    // With a mask, to the pixels inside; a K at or below them stays.
    std::vector<double> inside(rows * cols, 0.0);
    for (size_t p = 0; p < 12; ++p) inside[p] = 1.0;
    for (double K : {13.0, 1e300}) {
        Call call(K);
        call.add_mask(inside);
        EXPECT_EQ(run(call).settings[3], 12.0) << K;
    }
    Call small(3);
    EXPECT_EQ(run(small).settings[3], 3.0);
    // An image without pixels places nothing, for any K.
    Call empty(1e300, 1.0, true, 0);
    const Result none = run(empty);
    EXPECT_TRUE(none.labels.empty());
    EXPECT_EQ(none.count, 0.0);
}

TEST_F(SegmentGateway, KMustStillBeAWholeNumberOfOneOrMore) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double K : {0.0, 0.5, 20.5, -1.0, -1e300, inf, -inf, std::nan("")}) {
        Call call(K);
        const standin::HostError e = error_of(call);
        EXPECT_EQ(e.identifier, "TAVLIN:count") << K;
    }
}

TEST_F(SegmentGateway, ValuesBeyondTheRangeRuleAreRefusedBeforeTheCopyIsAllocated) {
    // Room for the scratch of the call, none for the engine's copy of the
    // cube: the refusal must come first.
    standin::set_allocation_cap(rows * cols * bands * sizeof(double) - 1);
    Call huge(6, 1e200, false);
    const standin::HostError e = error_of(huge);
    EXPECT_EQ(e.identifier, "TAVLIN:range");
    EXPECT_NE(std::string(e.what()).find("'Normalize' on, or scale the cube down"), std::string::npos) << e.what();
    standin::set_allocation_cap(0);
    // Normalised, or small enough as they are, the values are segmented.
    Call normalized(6, 1e200, true);
    EXPECT_GT(run(normalized).count, 0.0);
    Call limit(6, 1e150, false);
    const Result r = run(limit);
    for (double label : r.labels) EXPECT_GE(label, 1.0);
}

TEST_F(SegmentGateway, ValuesTooSmallForTheAngleAreRefusedAsTheOverflowIs) {
    Call tiny(6, 1e-200, false);
    mxDestroyArray(tiny.inputs[3]);
    tiny.inputs[3] = standin::make_scalar(2);  // the spectral angle
    const standin::HostError e = error_of(tiny);
    EXPECT_EQ(e.identifier, "TAVLIN:range");
    EXPECT_NE(std::string(e.what()).find("too small for the spectral angle"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'Normalize' on, or scale the cube up"), std::string::npos) << e.what();
    // The Euclidean distance takes them as they are.
    Call euclidean(6, 1e-200, false);
    for (double label : run(euclidean).labels) EXPECT_GE(label, 1.0);
}

TEST_F(SegmentGateway, ANonFiniteCubeErrorNamesTheWaysToKeepFillPixelsOut) {
    Call call(6);
    mxDestroyArray(call.inputs[1]);
    std::vector<double> values = cube_values(1.0);
    values[7] = std::nan("");
    call.inputs[1] = standin::make_cube(mxDOUBLE_CLASS, rows, cols, bands, values);
    const standin::HostError e = error_of(call);
    EXPECT_EQ(e.identifier, "TAVLIN:cube");
    const std::string message = e.what();
    EXPECT_NE(message.find("'NoData', NaN"), std::string::npos) << message;
    EXPECT_NE(message.find("'Mask'"), std::string::npos) << message;
}
