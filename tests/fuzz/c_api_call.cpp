// Byte layout of a decoded C interface call. A read past the end gives 0,
// so every byte string is a call.
//
//   byte 0       flags: bit 0 a wrong abi_version, bit 1 a mask, bit 2 NULL
//                labels, bit 3 normalisation off, bit 4 the connectivity
//                pass off, bit 5 a no-data value (the value of byte 6), bit 6
//                the floor off, bit 7 two threads
//   byte 1       the cube's type, modulo 12 (11: no type of the header's)
//   bytes 2-4    rows, cols, bands (extent bytes)
//   bytes 5-6    the kind (modulo 6, so 0 and 5 are no kind), the count
//                (extent byte)
//   byte 7       the weight: 255 the kind's default, else byte / 254
//   bytes 8-10   the cube's row, col and band strides (stride bytes)
//   bytes 11-12  the mask's row and col strides
//   bytes 13-14  the labels' row and col strides
//   bytes 15-17  the cube's, the mask's and the labels' lengths (length bytes)
//   values       one byte per element of the cube's buffer, then one per
//                byte of the mask's; once the bytes run out a fixed pattern
//
// An extent byte e: e < 240 is e % 24; from 240 on an edge extent. A stride
// byte s: s < 64 is s; s < 128 is the natural stride of a column-major cube
// (1, rows, rows * cols) times (s - 64) / 16 + 1, the first pick for each
// axis, held at the int64 ends where that product overflows; from 128 on an
// edge stride (the among them). A length byte l picks the reach the descriptor's extents and strides ask for, exact,
// one short, one long, or the whole buffer, or 0 or -1; every length is
// then held to 0 .. max_fuzz_buffer (a buffer cannot be larger than it is),
// and the buffer is allocated to exactly it. A value byte v: v < 128 is
// v / 8; from 128 on an edge value (NaN, Inf, 1e200, 1e-200, negatives).
#include "c_api_call.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : (at++, uint8_t(0)); }
};

const int64_t largest = std::numeric_limits<int64_t>::max();

const int32_t edge_extents[16] = {-1, -2147483647 - 1, 2147483647, 65536, 46341, 32768, 100, 64,
                                  1, 2, 3, 0, 97, 4096, 2, 1};

const int64_t edge_strides[32] = {
    (int64_t(1) << 62) - 1, largest / 3 + 1, int64_t(1) << 40, int64_t(1) << 61, largest, -1, -largest - 1,
    int64_t(1) << 31, int64_t(1) << 32, int64_t(1) << 62, int64_t(1) << 60, largest / 2, largest / 2 + 1,
    -2, int64_t(1) << 20, 4095, 4096, 4097, 2048, 0, 1, 2, largest - 1, -(int64_t(1) << 62), 1000003,
    3, 7, 100, 65536, -4096, int64_t(1) << 50, largest / 5};

const double edge_values[16] = {0.0, -1.0, 1e200, -1e200, 1e-200, 1e-310, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), 65535.0, -32768.0, 255.0, 1e30,
                                2147483648.0, 4.5, 1e-320, -0.5};

int32_t extent_of(uint8_t e) { return e < 240 ? e % 24 : edge_extents[e - 240]; }

int64_t stride_of(uint8_t s, int64_t natural) {
    if (s < 64) return s;
    if (s < 128) {
        // Extents from the edge table make the natural stride itself near
        // 2^62; its multiple is held at the int64 ends rather than wrapped.
        int64_t stride = 0;
        if (__builtin_mul_overflow(natural, int64_t((s - 64) / 16 + 1), &stride))
            return natural < 0 ? -largest - 1 : largest;
        return stride;
    }
    return edge_strides[(s - 128) % 32];
}

// 1 + the largest offset of the descriptor in 128-bit arithmetic of its own
// (not the library's): hi:lo, each product and the sum exact; 0 for no
// element; negative is flagged.
struct Wide {
    uint64_t hi = 0, lo = 0;
};

Wide product(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    Wide w;
    w.lo = (middle << 32) | (p00 & 0xffffffffu);
    w.hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return w;
}

Wide sum(Wide a, Wide b) {
    Wide w;
    w.lo = a.lo + b.lo;
    w.hi = a.hi + b.hi + (w.lo < a.lo ? 1 : 0);
    return w;
}

struct Reach {
    bool negative = false;  // a stride or extent below 0
    bool empty = false;     // no element
    Wide elements;          // 1 + the largest offset over the axes that have elements
};

Reach reach_of(const int64_t* extents, const int64_t* strides, int axes) {
    Reach r;
    for (int i = 0; i < axes; ++i) {
        if (extents[i] < 0 || strides[i] < 0) r.negative = true;
        if (extents[i] == 0) r.empty = true;
    }
    if (r.negative) return r;
    Wide total;
    total.lo = 1;
    for (int i = 0; i < axes; ++i) {
        if (extents[i] == 0) continue;
        total = sum(total, product(static_cast<uint64_t>(extents[i] - 1), static_cast<uint64_t>(strides[i])));
    }
    r.elements = total;
    return r;
}

// Whether the reach lies within length elements (length >= 0), and every
// offset the engine forms, even of a descriptor without elements, within
// 64 bits. Without elements nothing is read, so the largest offset
// (elements - 1) may be the largest int64 itself; with elements their
// count must be one too.
bool within(const Reach& r, int64_t length) {
    if (r.negative) return false;
    const uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max());
    if (r.empty) return r.elements.hi == 0 && r.elements.lo - 1 <= largest;
    return r.elements.hi == 0 && r.elements.lo <= largest && r.elements.lo <= static_cast<uint64_t>(length);
}

// The length a length byte picks for a descriptor of that reach.
int64_t length_of(uint8_t l, const Reach& r) {
    const bool fits = !r.negative && r.elements.hi == 0 && r.elements.lo <= uint64_t(max_fuzz_buffer) + 1;
    const int64_t exact = r.empty ? 0 : fits ? static_cast<int64_t>(r.elements.lo) : max_fuzz_buffer;
    int64_t length = exact;
    switch (l % 8) {
    case 0: case 1: case 2: length = exact; break;
    case 3: length = exact - 1; break;
    case 4: length = exact + 1 + l / 8; break;
    case 5: length = max_fuzz_buffer; break;
    case 6: length = 0; break;
    case 7: length = l >= 128 ? -1 : exact; break;
    }
    if (length > max_fuzz_buffer) length = max_fuzz_buffer;
    if (length < -1) length = -1;
    return length;
}

size_t element_bytes(int32_t type) {
    switch (type) {
    case TAVLIN_DOUBLE: case TAVLIN_INT64: case TAVLIN_UINT64: return 8;
    case TAVLIN_SINGLE: case TAVLIN_INT32: case TAVLIN_UINT32: return 4;
    case TAVLIN_INT16: case TAVLIN_UINT16: return 2;
    default: return 1;
    }
}

double value_of(uint8_t v) { return v < 128 ? v / 8.0 : edge_values[(v - 128) % 16]; }

// Writes v, converted to the type (clamped into the integer classes' range),
// at element i of the buffer.
void put_value(ExactBlock<unsigned char>& bytes, int32_t type, size_t i, double v) {
    unsigned char* at = bytes.data() + i * element_bytes(type);
    const auto clamp = [&](double low, double high) { return std::isnan(v) ? 0.0 : v < low ? low : v > high ? high : v; };
    switch (type) {
    case TAVLIN_DOUBLE: std::memcpy(at, &v, 8); break;
    case TAVLIN_SINGLE: { const float f = static_cast<float>(clamp(-3e38, 3e38)); std::memcpy(at, &f, 4); break; }
    case TAVLIN_INT8: { const int8_t x = static_cast<int8_t>(clamp(-128, 127)); std::memcpy(at, &x, 1); break; }
    case TAVLIN_UINT8: case TAVLIN_LOGICAL: { const uint8_t x = static_cast<uint8_t>(clamp(0, 255)); std::memcpy(at, &x, 1); break; }
    case TAVLIN_INT16: { const int16_t x = static_cast<int16_t>(clamp(-32768, 32767)); std::memcpy(at, &x, 2); break; }
    case TAVLIN_UINT16: { const uint16_t x = static_cast<uint16_t>(clamp(0, 65535)); std::memcpy(at, &x, 2); break; }
    case TAVLIN_INT32: { const int32_t x = static_cast<int32_t>(clamp(-2147483648.0, 2147483647.0)); std::memcpy(at, &x, 4); break; }
    case TAVLIN_UINT32: { const uint32_t x = static_cast<uint32_t>(clamp(0, 4294967295.0)); std::memcpy(at, &x, 4); break; }
    case TAVLIN_INT64: { const int64_t x = static_cast<int64_t>(clamp(-9.2e18, 9.2e18)); std::memcpy(at, &x, 8); break; }
    case TAVLIN_UINT64: { const uint64_t x = static_cast<uint64_t>(clamp(0, 1.8e19)); std::memcpy(at, &x, 8); break; }
    default: *at = static_cast<unsigned char>(clamp(0, 255)); break;
    }
}

Reach cube_reach(const tavlin_cube& c) {
    const int64_t extents[3] = {c.rows, c.cols, c.bands};
    const int64_t strides[3] = {c.row_stride, c.col_stride, c.band_stride};
    return reach_of(extents, strides, 3);
}

Reach map_reach(int32_t rows, int32_t cols, int64_t row_stride, int64_t col_stride) {
    const int64_t extents[2] = {rows, cols};
    const int64_t strides[2] = {row_stride, col_stride};
    return reach_of(extents, strides, 2);
}

}  // namespace

void decode_c_api_call(const uint8_t* data, size_t size, CApiCall& call) {
    Bytes in{data, size};
    const uint8_t flags = in.next();
    const uint8_t type_byte = in.next();
    int32_t rows = extent_of(in.next());
    int32_t cols = extent_of(in.next());
    int32_t bands = extent_of(in.next());
    // Many values (or pixels, without bands) would make a slow call, not a
    // new one: such a cube loses its columns (a cube of more than 2^31
    // values stays, to be refused).
    // A cube of no pixels walks its longer side in places (about 2 s for
    // 2^31 - 1 columns): the decoder keeps such sides to 65536.
    if ((rows == 0 || cols == 0) && (rows > 65536 || cols > 65536)) {
        rows = rows > 65536 ? 65536 : rows;
        cols = cols > 65536 ? 65536 : cols;
    }
    if (rows > 0 && cols > 0 && bands >= 0) {
        const double values = static_cast<double>(rows) * cols * (bands > 0 ? bands : 1);
        if (values > static_cast<double>(max_fuzz_values) && values <= 2147483647.0) cols = 0;
    }
    const int32_t type = type_byte % 12 == 11 ? 11 : type_byte % 12;
    const uint8_t kind = in.next();
    const uint8_t count = in.next();
    const uint8_t weight = in.next();

    const int64_t natural[3] = {1, rows, static_cast<int64_t>(rows) * cols};
    int64_t strides[7];
    const int64_t naturals[7] = {natural[0], natural[1], natural[2], 1, rows, 1, rows};
    for (int i = 0; i < 7; ++i) strides[i] = stride_of(in.next(), naturals[i]);
    const uint8_t cube_length = in.next();
    const uint8_t mask_length = in.next();
    const uint8_t label_length = in.next();

    call.cube = tavlin_cube_strided(nullptr, 0, type, rows, cols, bands, strides[0], strides[1], strides[2]);
    if (flags & 1) call.cube.abi_version = TAVLIN_ABI_VERSION - 1;
    call.cube.length = length_of(cube_length, cube_reach(call.cube));
    const size_t cube_elements = call.cube.length > 0 ? static_cast<size_t>(call.cube.length) : 0;
    call.cube_bytes.allocate(cube_elements * element_bytes(type));
    for (size_t i = 0; i < cube_elements; ++i) put_value(call.cube_bytes, type, i, value_of(in.next()));
    call.cube.data = call.cube_bytes.data();

    tavlin_default_options(&call.options);
    call.options.kind = kind % 6;
    call.options.count = count == 0 ? 1 : extent_of(count);
    call.options.default_weight = weight == 255;
    call.options.weight = weight / 254.0;
    call.options.normalize = (flags & 8) == 0;
    call.options.connectivity = (flags & 16) == 0;
    call.options.has_nodata = (flags & 32) != 0;
    call.options.nodata = value_of(data != nullptr && size > 6 ? data[6] : 0);
    call.options.floor_low_values = (flags & 64) == 0;
    call.options.threads = flags & 128 ? 2 : 1;

    call.has_mask = (flags & 2) != 0;
    if (call.has_mask) {
        call.options.mask_row_stride = strides[3];
        call.options.mask_col_stride = strides[4];
        call.options.mask_length = length_of(mask_length, map_reach(rows, cols, strides[3], strides[4]));
        call.mask.allocate(call.options.mask_length > 0 ? static_cast<size_t>(call.options.mask_length) : 0);
        for (size_t i = 0; i < call.mask.size; ++i) call.mask.data()[i] = in.next() % 4 != 0 ? 1 : 0;
        call.options.mask = call.mask.data();
    }
    call.null_labels = (flags & 4) != 0;
    call.label_row_stride = strides[5];
    call.label_col_stride = strides[6];
    call.label_length = length_of(label_length, map_reach(rows, cols, strides[5], strides[6]));
    call.labels.allocate(call.label_length > 0 ? static_cast<size_t>(call.label_length) : 0);
    for (size_t i = 0; i < call.labels.size; ++i) call.labels.data()[i] = -7;
}

CApiVerdict run_checked_c_api_call(CApiCall& call) {
    CApiVerdict verdict;
    tavlin_result result;
    std::memset(&result, 0x5a, sizeof result);
    char message[320];
    int32_t* labels = call.null_labels ? nullptr : call.labels.data();
    verdict.status = tavlin_segment(&call.cube, &call.options, labels, call.label_row_stride, call.label_col_stride,
                                    &result, message, sizeof message, call.label_length);
    const int s = verdict.status;
    if (s < TAVLIN_OK || s > TAVLIN_ERROR_ABI) {
        verdict.fault = "an unknown status";
        return verdict;
    }
    const bool wrong_abi = call.cube.abi_version != TAVLIN_ABI_VERSION;
    if ((s == TAVLIN_ERROR_ABI) != wrong_abi) {
        verdict.fault = "TAVLIN_ERROR_ABI not exactly for a wrong abi_version";
        return verdict;
    }
    if (s != TAVLIN_OK && std::strlen(message) == 0) verdict.fault = "a failure without a message";
    if (s == TAVLIN_ERROR_ARGUMENT || s == TAVLIN_ERROR_ABI) return verdict;

    // The call got past the descriptor checks: every reach lay within.
    const tavlin_cube& c = call.cube;
    if (!within(cube_reach(c), c.length)) verdict.fault = "a call read a cube reaching past its length";
    if (call.has_mask &&
        !within(map_reach(c.rows, c.cols, call.options.mask_row_stride, call.options.mask_col_stride),
                call.options.mask_length)) {
        verdict.fault = "a call read a mask reaching past its length";
    }
    const Reach label_reach = map_reach(c.rows, c.cols, call.label_row_stride, call.label_col_stride);
    if (labels != nullptr && !within(label_reach, call.label_length)) {
        verdict.fault = "a call wrote labels reaching past their length";
    }
    if (!verdict.fault.empty() || s != TAVLIN_OK) return verdict;

    // Success: a label of 0 .. L at every entry addressed, L seeds given.
    const int32_t L = result.label_count;
    if (L < 0 || result.seed_count < 0 || (L > 0 && (result.seed_rows == nullptr || result.seed_cols == nullptr))) {
        verdict.fault = "a result without its seeds";
    }
    for (int64_t col = 0; labels != nullptr && col < c.cols; ++col) {
        for (int64_t row = 0; row < c.rows; ++row) {
            const int32_t label = labels[row * call.label_row_stride + col * call.label_col_stride];
            if (label < 0 || label > L) verdict.fault = "an addressed label left unwritten or out of range";
        }
    }
    tavlin_free_result(&result);
    return verdict;
}
