// Turns arbitrary bytes into one call of the C interface's tavlin_segment
// (tavlin/tavlin.h): a cube, a mask and a label array, each in a buffer of
// exactly the length its descriptor gives (so that the sanitizers see any
// access past it), with sizes, strides, lengths, element types, kinds and
// options drawn so that edge strides (2^62 - 1, 2^63 / 3, 2^40, negative),
// lengths one short of the reach or exact, and wrong ABI versions come up
// often. The byte layout is described in c_api_call.cpp.
//
// The check of a call: it returns a known status; TAVLIN_ERROR_ABI exactly
// when the cube's version is wrong; a call that got past the descriptor
// checks (any status but TAVLIN_ERROR_ARGUMENT and TAVLIN_ERROR_ABI) had
// every reach, computed here in 128-bit arithmetic of its own, within its
// buffer; a successful one wrote a label 0 .. L to every entry its label
// strides address, and gave seed arrays for its L labels.
#ifndef TAVLIN_TESTS_FUZZ_C_API_CALL_H
#define TAVLIN_TESTS_FUZZ_C_API_CALL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tavlin/tavlin.h"

// The largest buffer the decoder gives a descriptor, in elements, and the
// most values a decoded cube holds, so calls stay fast.
constexpr int64_t max_fuzz_buffer = 4096;
constexpr int64_t max_fuzz_values = 8192;

// A block of exactly n elements, from new[] even for n = 0 (a pointer
// that is not NULL and that no access may go through).
template <typename T>
struct ExactBlock {
    std::unique_ptr<T[]> block;
    size_t size = 0;
    void allocate(size_t n) {
        block.reset(new T[n]());
        size = n;
    }
    T* data() const { return block.get(); }
};

// A decoded call; owns its buffers.
struct CApiCall {
    tavlin_cube cube;
    tavlin_segment_options options;
    ExactBlock<unsigned char> cube_bytes;  // cube.length elements of its type (0 when negative)
    ExactBlock<uint8_t> mask;              // options.mask_length bytes, when the call has a mask
    ExactBlock<int32_t> labels;            // label_length entries
    bool has_mask = false;
    bool null_labels = false;
    int64_t label_row_stride = 0;
    int64_t label_col_stride = 0;
    int64_t label_length = 0;
};

void decode_c_api_call(const uint8_t* data, size_t size, CApiCall& call);

struct CApiVerdict {
    std::string fault;  // empty when the call behaved
    int status = -1;
};

CApiVerdict run_checked_c_api_call(CApiCall& call);

#endif
