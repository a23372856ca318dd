/*
 * Reads a named array by walking the file's top-level elements until one is a matrix with that
 * name. Compressed elements are inflated into memory first and plain matrices are parsed in place,
 * so both reach parse_matrix, which steps through the subelements in their fixed order and hands
 * the last to convert. next_element does the bounds checking at both levels and gives the offset
 * that moves each walk on.
 */
#include "mat_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#ifdef TAVLIN_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// MAT-file data element types used here.
enum : uint32_t {
    mi_int8 = 1,
    mi_uint8 = 2,
    mi_int16 = 3,
    mi_uint16 = 4,
    mi_int32 = 5,
    mi_uint32 = 6,
    mi_single = 7,
    mi_double = 9,
    mi_matrix = 14,
    mi_compressed = 15
};

// Shifting the bytes together gives the little-endian value on a host of either byte order, and p
// need not be aligned.
uint32_t read_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One data element at offset `at` of a little-endian buffer: type, data and
// the offset of the next element. Handles the small-element form (data packed
// into the tag). False when the element runs past the end.
bool next_element(const std::vector<unsigned char>& buffer, size_t at, uint32_t& type, const unsigned char*& data,
                  size_t& size, size_t& next) {
    if (at + 8 > buffer.size()) return false;
    const uint32_t first = read_u32(&buffer[at]);
    // A nonzero upper half marks the small form, with the size there and the type below:
    // 0x00040001 is type 1 with 4 bytes, held in the tag's second word.
    if ((first >> 16) != 0) {
        type = first & 0xffffu;
        size = first >> 16;
        if (size > 4) return false;
        data = &buffer[at + 4];
        next = at + 8;
        return true;
    }
    type = first;
    size = read_u32(&buffer[at + 4]);
    // Subtracting from the buffer's length, which the first check keeps from wrapping, avoids the
    // overflow that adding a huge size to at could cause.
    if (size > buffer.size() - at - 8) return false;
    data = &buffer[at + 8];
    next = at + 8 + size;
    // Data is padded to a multiple of 8, so 5 bytes are followed by 3 of padding and 8 by none.
    // Compressed elements have no padding; rounding up there would miss the next tag.
    if (type != mi_compressed) next += (8 - size % 8) % 8;
    return true;
}

// The elements of a numeric subelement as doubles.
bool convert(uint32_t type, const unsigned char* data, size_t size, std::vector<double>& values) {
    values.clear();
    auto take = [&](auto sample) {
        using T = decltype(sample);
        const size_t count = size / sizeof(T);
        values.resize(count);
        for (size_t i = 0; i < count; ++i) {
            T v;
            // Copying the bytes avoids a misaligned load, since data may start at an address unfit
            // for T.
            std::memcpy(&v, data + i * sizeof(T), sizeof(T));
            values[i] = static_cast<double>(v);
        }
    };
    switch (type) {
        case mi_int8: take(int8_t()); return true;
        case mi_uint8: take(uint8_t()); return true;
        case mi_int16: take(int16_t()); return true;
        case mi_uint16: take(uint16_t()); return true;
        case mi_int32: take(int32_t()); return true;
        case mi_uint32: take(uint32_t()); return true;
        case mi_single: take(float()); return true;
        case mi_double: take(double()); return true;
        default: return false;
    }
}

// Parses one miMATRIX element's contents: flags, dimensions, name, real part.
bool parse_matrix(const std::vector<unsigned char>& buffer, size_t at, size_t end, const std::string& name,
                  MatArray& array) {
    uint32_t type = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t next = 0;
    // The copy ends where the matrix does, so next_element cannot run on into the element after
    // it.
    std::vector<unsigned char> body(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(end));
    size_t position = 0;
    // Array flags.
    if (!next_element(body, position, type, data, size, next) || type != mi_uint32 || size < 8) return false;
    if ((read_u32(data) & 0x0800u) != 0) return false;  // complex arrays are not read
    position = next;
    // Dimensions.
    if (!next_element(body, position, type, data, size, next) || type != mi_int32) return false;
    std::vector<int32_t> dimensions(size / 4);
    for (size_t i = 0; i < dimensions.size(); ++i) dimensions[i] = static_cast<int32_t>(read_u32(data + 4 * i));
    position = next;
    // Name.
    if (!next_element(body, position, type, data, size, next) || type != mi_int8) return false;
    const std::string variable(reinterpret_cast<const char*>(data), size);
    // Another variable's name gives the same false as a malformed matrix, and the caller goes on
    // to the next element. array is untouched up to here.
    if (variable != name) return false;
    position = next;
    // Real part.
    if (!next_element(body, position, type, data, size, next)) return false;
    array.dimensions = dimensions;
    return convert(type, data, size, array.values);
}

}  // namespace

bool read_mat_array(const std::string& path, const std::string& name, MatArray& array) {
#ifndef TAVLIN_HAVE_ZLIB
    (void)path;
    (void)name;
    (void)array;
    return false;
#else
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::vector<unsigned char> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The header takes 128 bytes, and its last two read IM in a little-endian file; a big-endian
    // one has MI and is refused.
    if (contents.size() < 128 || contents[126] != 'I' || contents[127] != 'M') return false;
    size_t at = 128;
    while (at < contents.size()) {
        uint32_t type = 0;
        const unsigned char* data = nullptr;
        size_t size = 0;
        size_t next = 0;
        if (!next_element(contents, at, type, data, size, next)) return false;
        if (type == mi_compressed) {
            std::vector<unsigned char> inflated;
            z_stream stream;
            std::memset(&stream, 0, sizeof(stream));
            if (inflateInit(&stream) != Z_OK) return false;
            stream.next_in = const_cast<unsigned char*>(data);
            stream.avail_in = static_cast<uInt>(size);
            int status = Z_OK;
            while (status == Z_OK) {
                const size_t done = inflated.size();
                // Grows by 1 MiB a round and trims to what inflate wrote: 2.5 MiB of output takes
                // three rounds, the last cut back by half. next_out is set after the resize
                // because that may move the buffer.
                inflated.resize(done + (1u << 20));
                stream.next_out = inflated.data() + done;
                stream.avail_out = 1u << 20;
                status = inflate(&stream, Z_NO_FLUSH);
                inflated.resize(done + (1u << 20) - stream.avail_out);
                if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
            }
            inflateEnd(&stream);
            uint32_t inner_type = 0;
            const unsigned char* inner = nullptr;
            size_t inner_size = 0;
            size_t inner_next = 0;
            // The final status is not consulted: if the stream stopped early, the matrix's
            // declared size exceeds the inflated bytes and next_element refuses it.
            if (next_element(inflated, 0, inner_type, inner, inner_size, inner_next) && inner_type == mi_matrix &&
                parse_matrix(inflated, 8, 8 + inner_size, name, array)) {
                return true;
            }
        } else if (type == mi_matrix && parse_matrix(contents, at + 8, at + 8 + size, name, array)) {
            return true;
        }
        at = next;
    }
    return false;
#endif
}
