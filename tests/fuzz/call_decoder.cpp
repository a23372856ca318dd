// Byte layout of a decoded call. A read past the end gives 0, so every byte
// string is a call.
//
//   byte 0          input count, modulo 11
//   byte 1          output count, modulo 7
//   2 bytes/input   form, shape (inputs in position order)
//   values          one byte per element, inputs 2, 3, ... first and input 1
//                   (the image) last; once the bytes run out the remaining
//                   elements follow a fixed pattern of values in (0.05, 1.05)
//
// form: bits 0-3 the class (class_table), bit 4 complex (numeric classes
// only), bit 5 sparse (double and logical only), bits 6-7 the layout:
//   0  1 x 1
//   1  empty: 0 x 0, 1 x 0, 0 x 1 or 0 x 3 by shape bits 0-1
//   2  shape bits 0-1 rows by shape bits 2-4 columns
//   3  sized to the image: height*width*band_count elements, read from the
//      inputs 2 to 4 already built, then one short, exact, one long or five
//      long by shape bits 0-1, as a column (shape bit 2 clear) or a row.
//      When that product cannot be formed, or passes max_decoded_elements,
//      shape bits 3-7 give the element count instead.
//
// A value byte v: v < 64 is the integer v; v < 128 is (v - 64) / 8, which
// brings in halves and other fractions; from 128 on it picks an edge value.
#include "call_decoder.h"

#include <cmath>
#include <limits>

#include "standin_host.h"

namespace {

const mxClassID class_table[16] = {
    mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,
    mxUINT8_CLASS,  mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS,
    mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS,  mxDOUBLE_CLASS,
};

const double edge_values[] = {
    0.0,
    -0.0,
    1.0,
    1.5,
    -1.0,
    -1.5,
    2147483647.0,
    2147483648.0,
    -2147483648.0,
    -2147483649.0,
    1e300,
    -1e300,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min() / 2.0,  // a subnormal
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    0.5,
    0.9999999999999999,
    2.7,
    1e-300,
    46340.0,
    46341.0,
    65536.0,
    32768.0,
    4294967296.0,
    9223372036854775808.0,
    18446744073709551616.0,
    1e10,
    100.0,
    255.0,
    256.0,
    -0.5,
    1e-3,
    4.0,
    5.0,
    0.3,
};
constexpr size_t edge_count = sizeof edge_values / sizeof edge_values[0];

struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool exhausted() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

double decode_value(uint8_t v) {
    if (v < 64) return static_cast<double>(v);
    if (v < 128) return static_cast<double>(v - 64) / 8.0;
    return edge_values[(v - 128) % edge_count];
}

double pattern_value(size_t element) {
    const uint64_t h = (static_cast<uint64_t>(element) * 2654435761u) >> 7;
    return 0.05 + static_cast<double>(h % 1000) / 1000.0;
}

struct Descriptor {
    uint8_t form;
    uint8_t shape;
};

// height*width*band_count as the module reads them (first element,
// truncated), or -1 when an input is missing or the product cannot be an
// image size the decoder builds.
int64_t image_size(const std::vector<mxArray*>& built) {
    double product = 1.0;
    for (int position = 1; position <= 3; ++position) {
        if (built[position] == nullptr) return -1;
        const double v = std::trunc(mxGetScalar(built[position]));
        if (!(v >= 0.0 && v < 2147483648.0)) return -1;
        product *= v;
    }
    if (product > static_cast<double>(max_decoded_elements)) return -1;
    return static_cast<int64_t>(product);
}

mxArray* build_input(const Descriptor& d, ByteReader& bytes, const std::vector<mxArray*>& built) {
    const mxClassID class_id = class_table[d.form & 0x0F];
    const bool numeric = class_id != mxLOGICAL_CLASS && class_id != mxCHAR_CLASS;
    const bool complex = (d.form & 0x10) != 0 && numeric;
    const bool sparse = (d.form & 0x20) != 0 && (class_id == mxDOUBLE_CLASS || class_id == mxLOGICAL_CLASS);
    size_t rows = 1;
    size_t columns = 1;
    switch (d.form >> 6) {
        case 0:
            break;
        case 1: {
            const size_t empty_shapes[4][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 3}};
            rows = empty_shapes[d.shape & 3][0];
            columns = empty_shapes[d.shape & 3][1];
            break;
        }
        case 2:
            rows = d.shape & 3;
            columns = (d.shape >> 2) & 7;
            break;
        default: {
            const int64_t exact = image_size(built);
            const int64_t offsets[4] = {-1, 0, 1, 5};
            int64_t count = exact < 0 ? (d.shape >> 3) : exact + offsets[d.shape & 3];
            if (count < 0) count = 0;
            rows = (d.shape & 4) ? 1 : static_cast<size_t>(count);
            columns = (d.shape & 4) ? static_cast<size_t>(count) : 1;
            break;
        }
    }
    std::vector<double> values(rows * columns);
    for (size_t e = 0; e < values.size(); ++e) {
        values[e] = bytes.exhausted() ? pattern_value(e) : decode_value(bytes.next());
    }
    return standin::make_array(class_id, rows, columns, values, complex, sparse);
}

}  // namespace

DecodedCall::~DecodedCall() {
    for (mxArray* array : inputs) mxDestroyArray(array);
}

void decode_call(const uint8_t* data, size_t size, DecodedCall& call) {
    ByteReader bytes{data, size};
    call.nrhs = bytes.next() % (max_decoded_inputs + 1);
    call.nlhs = bytes.next() % (max_decoded_outputs + 1);
    std::vector<Descriptor> descriptors(call.nrhs);
    for (Descriptor& d : descriptors) {
        d.form = bytes.next();
        d.shape = bytes.next();
    }
    std::vector<mxArray*> built(max_decoded_inputs, nullptr);
    for (int position = 1; position < call.nrhs; ++position) {
        built[position] = build_input(descriptors[position], bytes, built);
    }
    if (call.nrhs > 0) {
        built[0] = build_input(descriptors[0], bytes, built);
    }
    call.inputs.assign(built.begin(), built.begin() + call.nrhs);
}
