// Turns arbitrary bytes into one call of the module: an input count of 0 to
// 10, an output count of 0 to 6, and input arrays of any class, shape and
// value, drawn so that edge values and images one element short, exact or
// long come up often. The byte layout is described in call_decoder.cpp.
#ifndef TAVLIN_TESTS_FUZZ_CALL_DECODER_H
#define TAVLIN_TESTS_FUZZ_CALL_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mex.h"

constexpr int max_decoded_inputs = 10;
constexpr int max_decoded_outputs = 6;

// The largest image the decoder builds, in elements, so calls stay fast.
constexpr size_t max_decoded_elements = 2048;

// A decoded call; owns its input arrays.
struct DecodedCall {
    int nlhs = 0;
    int nrhs = 0;
    std::vector<mxArray*> inputs;  // nrhs arrays
    DecodedCall() = default;
    DecodedCall(const DecodedCall&) = delete;
    DecodedCall& operator=(const DecodedCall&) = delete;
    ~DecodedCall();
};

void decode_call(const uint8_t* data, size_t size, DecodedCall& call);

#endif
