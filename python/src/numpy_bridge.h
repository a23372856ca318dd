// What every compiled entry of the Python package shares: numpy arrays read
// in place as the engine's sources, and the scratch allocator of a call
// (platform_memory.h).
#ifndef TAVLIN_PYTHON_NUMPY_BRIDGE_H
#define TAVLIN_PYTHON_NUMPY_BRIDGE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

#include "tavlin/cube.h"
#include "tavlin/features.h"
#include "tavlin/segment.h"
#include "tavlin/workspace.h"

using tavlin::ElementType;
#include "platform_memory.h"

constexpr int64_t largest_value_count = std::numeric_limits<int32_t>::max();

// The engine's element type of a numpy dtype, false for one it cannot read
// (float16, long double, complex, non-native byte order, objects, ...).
bool element_type_of(const pybind11::dtype& dtype, tavlin::ElementType& type);

// The element strides of an array, axis by axis; throws ValueError (naming
// `what`) unless the data is aligned and every stride is a non-negative
// multiple of the item size.
void element_strides(const pybind11::array& array, const char* what, int64_t* strides);

// A rows x cols map of an integer or boolean dtype, read in place (the
// features', the measures' and the hierarchy's labels); type_message is the
// TypeError's (and a wrong shape's ValueError's) text.
tavlin::LabelMap map_source(const pybind11::array& map, const char* type_message);

// The cube as the engine reads it in place: rows, cols and bands are numpy's
// axes 0, 1 and 2, as the M front end passes them, so both give the same
// bits. Throws
// TypeError or ValueError for a cube the engine cannot read in place or of
// more than 2147483647 pixels or bands.
tavlin::Cube cube_layout(const pybind11::array& cube);

// The cube as the segmentation takes it (rows, cols and bands as numpy's
// axes 0, 1 and 2), which also takes at most 2147483647
// values in all.
tavlin::Cube cube_source(const pybind11::array& cube);

// Raises the package's exception `name` (a class of tavlin/_errors.py) made
// from `arguments`, as pybind11's error_already_set. Needs the GIL.
[[noreturn]] void raise_package_error(const char* name, const pybind11::tuple& arguments);

// Raises the Python error of an engine call that failed with `status`: the
// package's typed error for it, whose text tavlin/_errors.py writes
// (largest and bands tell the range status's), or the engine's message
// for an invalid argument; after an interrupt, the exception the signal
// handler or the progress callable left set.
[[noreturn]] void raise_status_error(tavlin::Status status, const char* message, double largest, int64_t bands);

// Makes the module's out-of-memory exceptions (std::bad_alloc; the scratch
// allocator's ScratchShortage with the bytes it was asked for) the package's
// OutOfMemoryError, a MemoryError with the same text.
void translate_memory_errors();

// The caller's interrupt callable of one call (None for none).
struct InterruptHook {
    pybind11::object interrupt;
};

// Asked by the engine while it prepares the cube and between iterations, on
// the calling thread: takes the GIL for a moment so that Ctrl-C (or any
// signal handler that raises) stops the call, then, when context is an
// InterruptHook with a callable, calls it: an exception it raises stops the
// call, and so does a true answer (as KeyboardInterrupt). The exception
// stays set for the caller to raise. context may be null (signals only).
bool python_interrupted(void* context);

#endif
