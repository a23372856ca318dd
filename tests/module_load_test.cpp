// The Linux module linked as MATLAB's is (its C++ runtime inside, only
// mexFunction exported) loaded into a host process and called: the stand-in
// host, which exports its mx and mex functions as a host does. The module's
// threads, locks and condition variables run on its own copy of the runtime,
// and a host error raised inside a call unwinds through the module's frames
// back to the host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "call_support.h"
#include "environment.h"

namespace {

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

struct LoadedModule {
    void* handle = dlopen(TAVLIN_MODULE_CHECK_PATH, RTLD_NOW | RTLD_LOCAL);
    ~LoadedModule() {
        if (handle != nullptr) dlclose(handle);
    }
};

TEST(LinuxModule, LoadsAndGivesTheLinkedGatewaysOutputs) {
    LoadedModule module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const auto entry = reinterpret_cast<MexFunction>(dlsym(module.handle, "mexFunction"));
    ASSERT_NE(entry, nullptr) << dlerror();
    EXPECT_NE(entry, &mexFunction) << "the module's mexFunction must be its own";

    // Large enough for three threads (one per 65536 values at most).
    constexpr int W = 128, H = 96, B = 16;
    const std::vector<double> image = make_image(W, H, B, [](int x, int y, int b) {
        return 1.0 + (x / 20 + y / 30) % 3 + ((x * 7 + y * 3 + b * 5) % 13) / 16.0;
    });
    set_environment("TAVLIN_NUM_THREADS", "3");
    for (int kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        CallArguments a;
        a.image = image;
        a.width = W;
        a.height = H;
        a.band_count = B;
        a.superpixel_count = 40;
        a.spatial_weight = 0.3;
        a.distance_kind = kind;
        a.connectivity = 1;
        const CallOutputs expected = call_tavlin(a);
        ArrayList inputs = make_inputs(a);
        ArrayList outputs;
        outputs.arrays.assign(4, nullptr);
        entry(4, outputs.arrays.data(), 8, inputs.inputs());
        std::vector<int32_t> labels;
        for (double label : standin::values_of(outputs.arrays[0])) labels.push_back(static_cast<int32_t>(label));
        EXPECT_EQ(labels, expected.labels);
        EXPECT_EQ(static_cast<int32_t>(mxGetScalar(outputs.arrays[1])), expected.label_count);
        EXPECT_TRUE(same_bits(standin::values_of(outputs.arrays[2]), expected.seed_x));
        EXPECT_TRUE(same_bits(standin::values_of(outputs.arrays[3]), expected.seed_y));
    }
    set_environment("TAVLIN_NUM_THREADS", nullptr);

    ArrayList inputs = make_inputs(CallArguments{});
    mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
    try {
        entry(4, outputs, 2, inputs.inputs());
        ADD_FAILURE() << "a call with two inputs returned";
    } catch (const standin::HostError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

}  // namespace
