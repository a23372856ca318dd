// The stand-in host's allocation ceiling and the cleanup it does, as a real
// host does, after a call that ends in a host error.
#include <gtest/gtest.h>

#include <vector>

#include "call_support.h"
#include "standin_host.h"

namespace {

class StandinHost : public ::testing::Test {
protected:
    void TearDown() override {
        standin::set_allocation_cap(0);
        EXPECT_EQ(standin::live_blocks(), 0u);
        EXPECT_EQ(standin::live_arrays(), 0u);
    }
};

bool raises_out_of_memory(mwSize bytes, void*& block) {
    try {
        block = mxMalloc(bytes);
        return false;
    } catch (const standin::HostError& error) {
        EXPECT_EQ(error.identifier, standin::out_of_memory_identifier);
        return true;
    }
}

// The ceiling holds for the bytes live at once, a request up to it included.
TEST_F(StandinHost, AllocationCap) {
    standin::set_allocation_cap(100);
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    EXPECT_FALSE(raises_out_of_memory(60, first));
    EXPECT_TRUE(raises_out_of_memory(41, second));
    EXPECT_FALSE(raises_out_of_memory(40, second));
    EXPECT_FALSE(raises_out_of_memory(0, third));
    EXPECT_EQ(standin::live_bytes(), 100u);
    mxFree(first);
    EXPECT_FALSE(raises_out_of_memory(60, first));
    standin::set_allocation_cap(10);  // below what is live: nothing more fits
    void* fourth = nullptr;
    EXPECT_TRUE(raises_out_of_memory(1, fourth));
    standin::set_allocation_cap(0);
    EXPECT_FALSE(raises_out_of_memory(1000, fourth));
    for (void* block : {first, second, third, fourth}) mxFree(block);
}

// mxGetScalar reads a sparse array's first nonzero element, as Octave and
// MATLAB do, and a full array's first element.
TEST_F(StandinHost, ScalarOfSparseArrayIsFirstNonzero) {
    struct Case {
        bool sparse;
        std::vector<double> values;
        double scalar;
    };
    const Case cases[] = {
        {false, {0, 3, 5}, 0}, {true, {0, 3, 5}, 3}, {true, {0, 0, 0}, 0}, {true, {-2, 3, 0}, -2},
    };
    for (const Case& c : cases) {
        mxArray* array = standin::make_array(mxDOUBLE_CLASS, 1, c.values.size(), c.values, false, c.sparse);
        EXPECT_EQ(mxGetScalar(array), c.scalar);
        mxDestroyArray(array);
    }
}

struct OutOfMemoryCase {
    const char* name;
    double width, height, band_count, superpixel_count, connectivity;
    size_t cap;
};

// A call the host cannot serve ends in the host's out-of-memory error; the
// module's workspace has given back every block of the call by the time the
// error reaches the host (which would otherwise reclaim them), while a block
// from before the call stays. A band count of 0 lets an empty image pass for billions of pixels.
TEST_F(StandinHost, OutOfMemoryEndsTheCallCleanly) {
    const OutOfMemoryCase cases[] = {
        {"46340 x 46340 pixels without bands", 46340, 46340, 0, 1, 1, 256 * 1024},
        {"2^31-1 x 1 pixels without bands", 2147483647, 1, 0, 1, 0, 256 * 1024},
        // 40 x 25 pixels: three label maps of 4000 bytes and 8 seeds of 16
        // bytes fit, the clustering loop's 8000 bytes of distances do not.
        {"clustering scratch", 40, 25, 0, 10, 0, 12500},
        {"seed arrays", 40, 25, 0, 10, 0, 12100},
    };
    for (const OutOfMemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* earlier = mxMalloc(16);
        CallArguments a;
        a.width = c.width;
        a.height = c.height;
        a.band_count = c.band_count;
        a.superpixel_count = c.superpixel_count;
        a.connectivity = c.connectivity;
        ArrayList inputs = make_inputs(a);
        standin::set_allocation_cap(c.cap + 16);
        std::vector<mxArray*> outputs(4, nullptr);
        try {
            standin::call_module(4, outputs.data(), 8, inputs.inputs());
            ADD_FAILURE() << "the call returned";
            for (mxArray* array : outputs) mxDestroyArray(array);
        } catch (const standin::HostError& error) {
            EXPECT_EQ(error.identifier, standin::out_of_memory_identifier);
            EXPECT_EQ(standin::reclaimed_blocks(), 0u);
            EXPECT_EQ(standin::live_blocks(), 1u);
            EXPECT_EQ(standin::reclaimed_arrays(), 0u);
            for (mxArray* array : outputs) EXPECT_EQ(array, nullptr);
        }
        standin::set_allocation_cap(0);
        EXPECT_EQ(standin::live_blocks(), 1u);
        mxFree(earlier);
    }
}

// Under a sufficient ceiling the same call returns, and nothing is reclaimed:
// the module itself released every block.
TEST_F(StandinHost, CallThatReturnsIsNotCleanedUp) {
    CallArguments a;
    a.width = 40;
    a.height = 25;
    a.superpixel_count = 10;
    a.connectivity = 1;
    ArrayList inputs = make_inputs(a);
    standin::set_allocation_cap(32768);
    ArrayList outputs;
    outputs.arrays.assign(4, nullptr);
    standin::call_module(4, outputs.arrays.data(), 8, inputs.inputs());
    EXPECT_EQ(standin::reclaimed_blocks(), 0u);
    EXPECT_EQ(standin::live_blocks(), 0u);
    EXPECT_EQ(mxGetN(outputs.arrays[0]), 1000u);
}

}  // namespace
