// The quality measures of tavlin_private (its features operations) through the
// stand-in host: a truth map with no labelled pixel is refused by both
// measures that take one, whatever its class or size, and one labelled pixel
// is enough.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "standin_host.h"

namespace {

struct Inputs {
    std::vector<mxArray*> arrays;
    ~Inputs() {
        for (mxArray* a : arrays) mxDestroyArray(a);
    }
};

// Calls the measure on labels and truth (and the tolerance for the recall);
// gives the value, or sets error to the host error raised.
double measure(const std::string& operation, mxArray* labels, mxArray* truth, standin::HostError* error) {
    Inputs in;
    in.arrays = {standin::make_text(operation), labels, truth};
    if (operation == "recall") in.arrays.push_back(standin::make_scalar(1));
    mxArray* out[1] = {nullptr};
    try {
        standin::call_module(1, out, static_cast<int>(in.arrays.size()), const_cast<const mxArray**>(in.arrays.data()));
    } catch (const standin::HostError& e) {
        *error = e;
        return std::nan("");
    }
    const double value = standin::values_of(out[0])[0];
    mxDestroyArray(out[0]);
    return value;
}

}  // namespace

TEST(FeaturesGateway, ATruthMapWithNoLabelledPixelIsRefusedByBothMeasures) {
    const std::string text = "truth has no labelled pixel: every value is 0, so there is nothing to measure.";
    for (const char* operation : {"undersegmentation", "recall"}) {
        for (mxClassID truth_class : {mxDOUBLE_CLASS, mxLOGICAL_CLASS, mxUINT8_CLASS}) {
            for (size_t side : {size_t(3), size_t(0)}) {
                standin::HostError error("", "");
                measure(operation, standin::make_array(mxDOUBLE_CLASS, side, side, std::vector<double>(side * side, 1.0)),
                        standin::make_array(truth_class, side, side, std::vector<double>(side * side, 0.0)), &error);
                EXPECT_EQ(error.identifier, "TAVLIN:truth") << operation << " " << side;
                EXPECT_EQ(std::string(error.what()), text) << operation;
            }
        }
        standin::HostError error("none", "");
        std::vector<double> truth(9, 0.0);
        truth[4] = 2.0;
        const double value = measure(operation, standin::make_array(mxDOUBLE_CLASS, 3, 3, {1, 1, 2, 1, 1, 2, 3, 3, 3}),
                                     standin::make_array(mxDOUBLE_CLASS, 3, 3, truth), &error);
        EXPECT_EQ(error.identifier, "none") << operation;
        EXPECT_TRUE(std::isfinite(value)) << operation;
    }
    EXPECT_EQ(standin::live_blocks(), 0u);
    EXPECT_EQ(standin::live_arrays(), 0u);
}
