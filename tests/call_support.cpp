#include "call_support.h"

#include <gtest/gtest.h>

#include <cstring>

ArrayList::~ArrayList() {
    for (mxArray* array : arrays) mxDestroyArray(array);
}

ArrayList make_inputs(const CallArguments& a) {
    ArrayList list;
    list.arrays.push_back(standin::make_array(mxDOUBLE_CLASS, a.image.size(), 1, a.image));
    for (double value : {a.height, a.width, a.band_count, a.superpixel_count, a.spatial_weight, a.distance_kind,
                         a.connectivity}) {
        list.arrays.push_back(standin::make_scalar(value));
    }
    return list;
}

CallOutputs call_tavlin(const CallArguments& arguments) {
    ArrayList inputs = make_inputs(arguments);
    ArrayList outputs;
    outputs.arrays.assign(4, nullptr);
    mexFunction(4, outputs.arrays.data(), 8, inputs.inputs());

    CallOutputs result;
    for (int i = 0; i < 4; ++i) {
        result.classes[i] = mxGetClassID(outputs.arrays[i]);
        result.rows[i] = mxGetM(outputs.arrays[i]);
        result.columns[i] = mxGetN(outputs.arrays[i]);
    }
    for (double label : standin::values_of(outputs.arrays[0])) result.labels.push_back(static_cast<int32_t>(label));
    result.label_count = static_cast<int32_t>(mxGetScalar(outputs.arrays[1]));
    result.seed_x = standin::values_of(outputs.arrays[2]);
    result.seed_y = standin::values_of(outputs.arrays[3]);
    return result;
}

standin::HostError call_expecting_error(int nlhs, ArrayList& inputs, int nrhs) {
    std::vector<mxArray*> outputs(8, nullptr);
    try {
        mexFunction(nlhs, outputs.data(), nrhs, inputs.inputs());
    } catch (const standin::HostError& error) {
        for (mxArray* array : outputs) EXPECT_EQ(array, nullptr) << "an output was created before the error";
        return error;
    }
    for (mxArray* array : outputs) mxDestroyArray(array);
    ADD_FAILURE() << "the call returned instead of raising a host error";
    return standin::HostError("", "");
}

