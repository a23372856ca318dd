// Reading one element of a cube or map held in any of the number classes of
// prepare_cube.h as a double, and choosing the reader for a class at run time.
#ifndef TAVLIN_ENGINE_ELEMENT_VALUE_H
#define TAVLIN_ENGINE_ELEMENT_VALUE_H

#include <cstdint>

#include "prepare_cube.h"

// Element e of data, an array of T, as a double; bool stands for the logical
// class, one byte a value, anything but 0 true.
template <typename T>
inline double element_value(const void* data, int64_t e) {
    return static_cast<double>(static_cast<const T*>(data)[e]);
}

template <>
inline double element_value<bool>(const void* data, int64_t e) {
    return static_cast<const uint8_t*>(data)[e] != 0 ? 1.0 : 0.0;
}

// Stands for the C++ type of a class in with_element_type.
template <typename T>
struct ElementTag {
    using type = T;
};

// Calls visit(ElementTag<T>()) for the C++ type T of the class and gives its
// result.
template <typename Visit>
auto with_element_type(ElementType type, const Visit& visit) {
    switch (type) {
        case element_double: break;
        case element_single: return visit(ElementTag<float>());
        case element_int8: return visit(ElementTag<int8_t>());
        case element_uint8: return visit(ElementTag<uint8_t>());
        case element_int16: return visit(ElementTag<int16_t>());
        case element_uint16: return visit(ElementTag<uint16_t>());
        case element_int32: return visit(ElementTag<int32_t>());
        case element_uint32: return visit(ElementTag<uint32_t>());
        case element_int64: return visit(ElementTag<int64_t>());
        case element_uint64: return visit(ElementTag<uint64_t>());
        case element_logical: return visit(ElementTag<bool>());
    }
    return visit(ElementTag<double>());
}

#endif
