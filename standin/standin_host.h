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

// The identifier of the error the host raises when mxMalloc cannot deliver.
constexpr const char* out_of_memory_identifier = "standin:outOfMemory";

// What mexErrMsgTxt / mexErrMsgIdAndTxt raise: the identifier (empty for
// mexErrMsgTxt) and the message.
struct HostError : std::runtime_error {
    HostError(std::string id, const std::string& message) : std::runtime_error(message), identifier(std::move(id)) {}
    std::string identifier;
};

// A rows x columns array of the given class holding `values` (converted to the
// class's element type, column-major), optionally flagged complex (imaginary
// part zero) or sparse (stored in full, read as the hosts read sparse arrays).
mxArray* make_array(mxClassID class_id, size_t rows, size_t columns, const std::vector<double>& values,
                    bool complex = false, bool sparse = false);
// A rows x columns x pages array of the class (a cube; values column-major,
// page after page), and a 1 x n character array of the text.
mxArray* make_cube(mxClassID class_id, size_t rows, size_t columns, size_t pages, const std::vector<double>& values);
mxArray* make_text(const std::string& text);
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

// A ceiling on the bytes the allocator holds at once; a request that would
// pass it raises the out-of-memory error, as a host does when it cannot
// deliver. 0, the default, sets no ceiling.
void set_allocation_cap(size_t bytes);

// Calls mexFunction as a host does. When the call ends in a host error, every
// mxMalloc block and every array the call created and left behind is released
// (its output slots then hold stale pointers), and the error passes on.
// Calling mexFunction directly skips that cleanup, so a test sees every block.
void call_module(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// What the last call_module had to release after a host error; 0 after a call
// that returned.
size_t reclaimed_blocks();
size_t reclaimed_arrays();

}  // namespace standin

#endif
