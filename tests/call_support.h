// Calling the module through the stand-in host the way a user's host would.
#ifndef TAVLIN_TESTS_CALL_SUPPORT_H
#define TAVLIN_TESTS_CALL_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine_support.h"
#include "standin_host.h"

// The eight inputs of a call, as the numbers a user passes.
struct CallArguments {
    std::vector<double> image;
    double height = 0;
    double width = 0;
    double band_count = 0;
    double superpixel_count = 0;
    double spatial_weight = 0.5;
    double distance_kind = 1;
    double connectivity = 0;
};

// The four outputs, with each array's class and shape.
struct CallOutputs {
    std::vector<int32_t> labels;
    int32_t label_count = 0;
    std::vector<double> seed_x;
    std::vector<double> seed_y;
    mxClassID classes[4] = {};
    size_t rows[4] = {};
    size_t columns[4] = {};
};

// Owns host arrays and destroys them on scope exit.
struct ArrayList {
    std::vector<mxArray*> arrays;
    ~ArrayList();
    const mxArray** inputs() { return const_cast<const mxArray**>(arrays.data()); }
};

// The eight input arrays of a call, each a double (the image as a column).
ArrayList make_inputs(const CallArguments& arguments);

// Calls the module with four outputs and returns them; host errors propagate
// as standin::HostError.
CallOutputs call_tavlin(const CallArguments& arguments);

// Calls the module with the given arrays and output count and returns the host
// error it raised; fails the test when it returns normally.
standin::HostError call_expecting_error(int nlhs, ArrayList& inputs, int nrhs);

// A W x H x B image in band-interleaved-by-pixel order whose band b of pixel
// (x, y) is value(x, y, b).
template <typename F>
std::vector<double> make_image(int W, int H, int B, F value) {
    std::vector<double> image(static_cast<size_t>(W) * H * B);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int b = 0; b < B; ++b) image[(static_cast<size_t>(y) * W + x) * B + b] = value(x, y, b);
    return image;
}

#endif
