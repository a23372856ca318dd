// Test-side API of the stand-in host: build input arrays of any class, read
// outputs, catch host errors as exceptions, and watch the allocator's ledger.
#ifndef TAVLIN_STANDIN_HOST_H
#define TAVLIN_STANDIN_HOST_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

// What mexErrMsgTxt / mexErrMsgIdAndTxt raise: the identifier (empty for
// mexErrMsgTxt) and the message.
struct HostError : std::runtime_error {
    HostError(std::string id, const std::string& message) : std::runtime_error(message), identifier(std::move(id)) {}
    std::string identifier;
};

// A rows x columns array of the given class holding `values` (converted to the
// class's element type, column-major), optionally flagged complex (imaginary
// part zero) or sparse.
mxArray* make_array(mxClassID class_id, size_t rows, size_t columns, const std::vector<double>& values,
                    bool complex = false, bool sparse = false);
mxArray* make_scalar(double value);
mxArray* make_row(const std::vector<double>& values);

// Every element of a numeric or logical array, converted to double.
std::vector<double> values_of(const mxArray* array);

// The allocator's ledger: blocks from mxMalloc not yet released, their bytes,
// and the largest number of live bytes since the last reset_peak().
size_t live_blocks();
size_t live_bytes();
size_t peak_bytes();
void reset_peak();

// Arrays created and not yet destroyed.
size_t live_arrays();

}  // namespace standin

#endif
