#include "numpy_bridge.h"

#include <exception>
#include <new>
#include <string>

namespace py = pybind11;

bool element_type_of(const py::dtype& dtype, ElementType& type) {
    if (!dtype.attr("isnative").cast<bool>()) return false;
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'b' && size == 1) {
        type = tavlin::element_logical;
        return true;
    }
    if (kind == 'f') {
        if (size == 8) type = tavlin::element_double;
        else if (size == 4) type = tavlin::element_single;
        else return false;
        return true;
    }
    if (kind != 'i' && kind != 'u') return false;
    const bool is_signed = kind == 'i';
    switch (size) {
        case 1: type = is_signed ? tavlin::element_int8 : tavlin::element_uint8; return true;
        case 2: type = is_signed ? tavlin::element_int16 : tavlin::element_uint16; return true;
        case 4: type = is_signed ? tavlin::element_int32 : tavlin::element_uint32; return true;
        case 8: type = is_signed ? tavlin::element_int64 : tavlin::element_uint64; return true;
    }
    return false;
}

void element_strides(const py::array& array, const char* what, int64_t* strides) {
    const int64_t size = array.itemsize();
    if (reinterpret_cast<uintptr_t>(array.data()) % static_cast<uintptr_t>(size) != 0) {
        throw py::value_error(std::string(what) + " data must be aligned to its item size.");
    }
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        const int64_t stride = array.strides(axis);
        if (stride < 0 || stride % size != 0) {
            throw py::value_error(std::string(what) + " strides must be non-negative multiples of its item size.");
        }
        strides[axis] = stride / size;
    }
}

namespace {

// The cube as cube_layout reads it; with values_limited, also no more than
// 2147483647 values in all.
tavlin::Cube read_cube(const py::array& cube, bool values_limited) {
    ElementType type = tavlin::element_double;
    if (!element_type_of(cube.dtype(), type)) {
        throw py::type_error("The cube's dtype cannot be read directly: convert it with numpy first.");
    }
    if (cube.ndim() != 2 && cube.ndim() != 3) {
        throw py::value_error("The cube must be a real numeric or logical rows x cols x bands array.");
    }
    const int64_t rows = cube.shape(0);
    const int64_t cols = cube.shape(1);
    const int64_t bands = cube.ndim() == 3 ? cube.shape(2) : 1;
    const bool extents_fit = rows <= largest_value_count && cols <= largest_value_count &&
                             bands <= largest_value_count && rows * cols <= largest_value_count;
    if (values_limited && (!extents_fit || (bands > 0 && rows * cols > largest_value_count / bands))) {
        throw py::value_error("The cube must hold at most 2147483647 values.");
    }
    if (!extents_fit) throw py::value_error("The cube may have at most 2147483647 pixels and as many bands.");
    int64_t strides[3] = {0, 0, 0};
    element_strides(cube, "The cube's", strides);
    tavlin::Cube source;
    source.data = cube.data();
    source.type = type;
    source.rows = static_cast<int32_t>(rows);
    source.cols = static_cast<int32_t>(cols);
    source.bands = static_cast<int32_t>(bands);
    source.row_stride = strides[0];
    source.col_stride = strides[1];
    source.band_stride = strides[2];
    // numpy's array lies within its buffer: its own reach is its length.
    source.length = tavlin::element_reach(rows, cols, bands, strides[0], strides[1], strides[2]);
    return source;
}

}  // namespace

tavlin::Cube cube_layout(const py::array& cube) { return read_cube(cube, false); }

tavlin::Cube cube_source(const py::array& cube) { return read_cube(cube, true); }

namespace {

// The exception `name` of tavlin/_errors.py made from `arguments`, set as
// the current Python error.
void set_package_error(const char* name, const py::tuple& arguments) {
    const py::object type = py::module_::import("tavlin._errors").attr(name);
    const py::object error = type(*arguments);
    PyErr_SetObject(type.ptr(), error.ptr());
}

}  // namespace

void raise_package_error(const char* name, const py::tuple& arguments) {
    set_package_error(name, arguments);
    throw py::error_already_set();
}

void raise_status_error(tavlin::Status status, const char* message, double largest, int64_t bands) {
    switch (status) {
    case tavlin::status_interrupted: throw py::error_already_set();
    case tavlin::status_not_finite: raise_package_error("NotFiniteError", py::tuple());
    case tavlin::status_range: raise_package_error("ValuesTooLargeError", py::make_tuple(largest, bands));
    case tavlin::status_underflow: raise_package_error("ValuesTooSmallError", py::make_tuple(message));
    case tavlin::status_memory: raise_package_error("OutOfMemoryError", py::make_tuple(message, py::none()));
    default: raise_package_error("InvalidArgumentError", py::make_tuple(message));
    }
}

void translate_memory_errors() {
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ScratchShortage& shortage) {
            set_package_error("OutOfMemoryError", py::make_tuple(shortage.what(), shortage.bytes));
        } catch (const std::bad_alloc& shortage) {
            set_package_error("OutOfMemoryError", py::make_tuple(shortage.what(), py::none()));
        }
    });
}

bool python_interrupted(void* context) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) return true;
    const InterruptHook* hook = static_cast<const InterruptHook*>(context);
    if (hook == nullptr || hook->interrupt.is_none()) return false;
    try {
        if (!PyObject_IsTrue(hook->interrupt().ptr())) return false;
    } catch (py::error_already_set& error) {
        error.restore();
        return true;
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return true;
}

// A rows x cols map of an integer or boolean dtype, read in place: the value
// at (row, col) lies row_stride * row + col_stride * col elements from data.
tavlin::LabelMap map_source(const py::array& map, const char* type_message) {
    tavlin::LabelMap source;
    if (!element_type_of(map.dtype(), source.type) || source.type == tavlin::element_double ||
        source.type == tavlin::element_single) {
        throw py::type_error(type_message);
    }
    if (map.ndim() != 2) throw py::value_error(type_message);
    const int64_t rows = map.shape(0);
    const int64_t cols = map.shape(1);
    if (rows > largest_value_count || cols > largest_value_count || rows * cols > largest_value_count) {
        throw py::value_error("A map may have at most 2147483647 pixels.");
    }
    int64_t strides[2] = {0, 0};
    element_strides(map, "The map's", strides);
    source.data = map.data();
    source.rows = static_cast<int32_t>(rows);
    source.cols = static_cast<int32_t>(cols);
    source.row_stride = strides[0];
    source.col_stride = strides[1];
    source.length = tavlin::element_reach(rows, cols, 1, strides[0], strides[1], 0);
    return source;
}

