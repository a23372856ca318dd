#include "arguments.h"

#include <cmath>
#include <cstdio>

#include "count_errors.h"
#include "host_layer.h"
#include "tavlin/kinds.h"

namespace {

const char* const input_names[input_count] = {
    "image", "height", "width", "band_count", "superpixel_count", "spatial_weight", "distance_kind", "connectivity",
};

bool is_real_number_array(const mxArray* array) {
    return (mxIsNumeric(array) || mxIsLogical(array)) && !mxIsComplex(array) && !mxIsEmpty(array);
}

bool is_full_real_double(const mxArray* array) {
    return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool is_distance_kind(int32_t kind) { return tavlin::is_kind(kind); }

[[noreturn]] void reject_input(InputPosition position, const char* rule) {
    char message[256];
    std::snprintf(message, sizeof message, "Input %d (%s) %s", static_cast<int>(position) + 1,
                  input_names[position], rule);
    raise_error("TAVLIN:input", message);
}

// Reads an input that becomes a signed 32-bit integer by truncation.
int32_t read_integer(const mxArray* const prhs[], InputPosition position, bool non_negative) {
    const double value = mxGetScalar(prhs[position]);
    if (!truncates_to_int32(value)) {
        reject_input(position, "must be finite and lie in the signed 32-bit integer range after truncation.");
    }
    const int32_t integer = static_cast<int32_t>(value);
    if (non_negative && integer < 0) {
        reject_input(position, "must be 0 or more.");
    }
    return integer;
}

}  // namespace

bool truncates_to_int32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

bool connectivity_on(double v) { return truncates_to_int32(v) && static_cast<int32_t>(v) == 1; }

void check_argument_counts(int nlhs, int nrhs) {
    if (nrhs < minimum_input_count) {
        mexErrMsgTxt(too_few_inputs_message);
    }
    if (nrhs > input_count) {
        mexErrMsgTxt(too_many_inputs_message);
    }
    if (nlhs != output_count) {
        raise_error(output_count_identifier, output_count_message);
    }
    if (nrhs < input_count) {
        raise_error("TAVLIN:nrhs",
                    "TAVLIN needs all eight inputs: image, height, width, band_count, superpixel_count, "
                    "spatial_weight, distance_kind, connectivity.");
    }
}

CallInputs read_inputs(const mxArray* const prhs[]) {
    for (int position = input_height; position < input_count; ++position) {
        if (!is_real_number_array(prhs[position])) {
            reject_input(static_cast<InputPosition>(position), "must be a non-empty real numeric or logical array.");
        }
    }

    CallInputs in;
    in.height = read_integer(prhs, input_height, true);
    in.width = read_integer(prhs, input_width, true);
    in.band_count = read_integer(prhs, input_band_count, true);
    in.superpixel_count = read_integer(prhs, input_superpixel_count, false);
    in.spatial_weight = mxGetScalar(prhs[input_spatial_weight]);
    in.distance_kind = read_integer(prhs, input_distance_kind, false);
    in.connectivity = connectivity_on(mxGetScalar(prhs[input_connectivity]));

    const int64_t pixel_count = static_cast<int64_t>(in.width) * in.height;
    if (pixel_count > INT32_MAX) {
        raise_error("TAVLIN:input", "width*height must not exceed 2147483647 pixels.");
    }

    const mxArray* image = prhs[input_image];
    if (!is_full_real_double(image)) {
        raise_error("TAVLIN:image", "Input 1 (image) must be a full, real double array.");
    }
    const uint64_t needed = static_cast<uint64_t>(pixel_count) * static_cast<uint64_t>(in.band_count);
    const uint64_t held = mxGetNumberOfElements(image);
    if (held < needed) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "Input 1 (image) holds %llu values, fewer than height*width*band_count = %llu.",
                      static_cast<unsigned long long>(held), static_cast<unsigned long long>(needed));
        raise_error("TAVLIN:image", message);
    }
    in.image = static_cast<const double*>(mxGetData(image));

    if (!is_distance_kind(in.distance_kind)) {
        char message[256];
        std::snprintf(message, sizeof message, "Input 7 (distance_kind) must be %s.", tavlin::kind_numbers_text().c_str());
        raise_error("TAVLIN:kind", message);
    }
    return in;
}
