/*
 * Checks the inputs of the segment operation and gathers them in one SegmentCall, raising an error
 * at the first that fails. read_segment_call settles the argument counts, then lets the readers
 * fill in their parts of the call. The cube is read first, since the cap on K and the size a mask
 * must have come from its rows and cols. Cube and mask are pointed to in the host's memory, so the
 * call must not outlive the input arrays. Readers of optional inputs set a default before they
 * look at prhs.
 */
#include "private_segment_arguments.h"

#include <cmath>
#include <cstdio>

#include "host_layer.h"
#include "tavlin/kinds.h"
#include "tavlin/segment.h"

namespace {

bool is_real_cube_array(const mxArray* array) {
    return (mxIsNumeric(array) || mxIsLogical(array)) && !mxIsComplex(array) && !mxIsSparse(array) &&
           mxGetNumberOfDimensions(array) <= 3;
}

// A logical scalar passes too, so readers that need a number, such as those of K and the weight,
// also ask mxIsNumeric.
bool is_real_scalar(const mxArray* array) {
    return (mxIsNumeric(array) || mxIsLogical(array)) && !mxIsComplex(array) && !mxIsSparse(array) &&
           mxGetNumberOfElements(array) == 1;
}

// Infinity equals its own trunc, so it takes the isfinite test to refuse it.
bool is_whole_number(double v) { return std::isfinite(v) && v == std::trunc(v); }

bool is_switch(const mxArray* array) {
    if (!is_real_scalar(array)) return false;
    const double v = mxGetScalar(array);
    return v == 0.0 || v == 1.0;
}


// Three extents below 2^31 could overflow a 64-bit product, so bands is tested by division: at
// 1000 x 1000 pixels, 2147 bands pass (2147483647 / 2147 = 1000225) and 2148 do not (999759). A
// cube without bands skips the division by 0.
bool fits_engine(uint64_t rows, uint64_t cols, uint64_t bands) {
    return rows <= INT32_MAX && cols <= INT32_MAX && bands <= INT32_MAX && rows * cols <= INT32_MAX &&
           (bands == 0 || rows * cols <= INT32_MAX / bands);
}

void read_cube(const mxArray* array, SegmentCall& call) {
    ElementType type = element_double;
    if (!is_real_cube_array(array) || !element_type_of(mxGetClassID(array), type)) {
        raise_error("TAVLIN:cube", "The cube must be a real numeric or logical rows x cols x bands array.");
    }
    const mwSize* dims = mxGetDimensions(array);
    const uint64_t rows = dims[0];
    const uint64_t cols = dims[1];
    const uint64_t bands = mxGetNumberOfDimensions(array) == 3 ? dims[2] : 1;
    if (!fits_engine(rows, cols, bands)) {
        raise_error("TAVLIN:cube", "The cube may hold at most 2147483647 values.");
    }
    call.rows = static_cast<int32_t>(rows);
    call.cols = static_cast<int32_t>(cols);
    call.cube.data = mxGetData(array);
    call.cube.type = type;
    call.cube.rows = call.rows;
    call.cube.cols = call.cols;
    call.cube.bands = static_cast<int32_t>(bands);
    call.cube.row_stride = 1;
    call.cube.col_stride = call.rows;
    call.cube.band_stride = static_cast<int64_t>(call.rows) * call.cols;
    call.cube.length = static_cast<int64_t>(mxGetNumberOfElements(array));
}

void read_count_wanted(const mxArray* array, SegmentCall& call) {
    // Anything but a real numeric scalar becomes 0, which the next test refuses, so one error
    // serves both cases.
    const double K = is_real_scalar(array) && mxIsNumeric(array) ? mxGetScalar(array) : 0.0;
    if (!is_whole_number(K) || K < 1.0) raise_error("TAVLIN:count", "K must be a whole number, 1 or more.");
    // A K above the pixel count is lowered to it, compared as doubles: K may
    // lie far beyond any integer type.
    const int64_t pixels = static_cast<int64_t>(call.rows) * call.cols;
    // Lowering K to the pixel count of an empty cube would give 0, and K must be at least 1.
    if (pixels == 0) {
        call.K = 1;
    } else {
        call.K = K > static_cast<double>(pixels) ? static_cast<int32_t>(pixels) : static_cast<int32_t>(K);
    }
}

void read_kind(const mxArray* array, SegmentCall& call) {
    const double kind = is_real_scalar(array) ? mxGetScalar(array) : 0.0;
    if (!is_whole_number(kind) || kind < 1.0 || kind > tavlin::kind_count()) {
        char message[256];
        // Copying into a local buffer lets the string from kind_choices be destroyed before
        // raise_error leaves the call without unwinding it.
        std::snprintf(message, sizeof message, "Distance must be %s.", tavlin::kind_choices().c_str());
        raise_error("TAVLIN:distance", message);
    }
    call.kind = static_cast<int32_t>(kind);
}

void read_weight(const mxArray* array, SegmentCall& call) {
    // An empty double asks for the default weight, which the flag reports; the 0 beside it is a
    // filler. A weight given as 0 is a real choice and leaves the flag false.
    if (mxIsEmpty(array) && mxIsDouble(array)) {
        call.default_weight = true;
        call.weight = 0.0;
        return;
    }
    const double m = is_real_scalar(array) && mxIsNumeric(array) ? mxGetScalar(array) : -1.0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused.
    if (!(m >= 0.0 && m <= 1.0)) {
        raise_error("TAVLIN:weight", "SpatialWeight must be a real number from 0 to 1.");
    }
    call.default_weight = false;
    call.weight = m;
}

bool read_switch(const mxArray* array, const char* identifier, const char* message) {
    if (!is_switch(array)) raise_error(identifier, message);
    // is_switch admits 0 and 1 alone, so 2 or 0.5 is refused rather than taken as true.
    return mxGetScalar(array) == 1.0;
}

void read_threads(int nrhs, const mxArray* const prhs[], SegmentCall& call) {
    call.threads = 0;
    // prhs holds nrhs entries, so an optional input must be found missing by count before it is
    // indexed.
    if (nrhs <= segment_input_threads) return;
    const mxArray* array = prhs[segment_input_threads];
    const double threads = is_real_scalar(array) && mxIsNumeric(array) ? mxGetScalar(array) : -1.0;
    if (!is_whole_number(threads) || threads < 0.0) {
        raise_error("TAVLIN:threads", "Threads must be a whole number, 0 (automatic) or more.");
    }
    // Too many threads are lowered, not refused, and compared as doubles because 1e12 would not
    // fit the cast.
    call.threads = threads > tavlin::maximum_threads ? tavlin::maximum_threads : static_cast<int32_t>(threads);
}

// [] (double) stands for an option not given, as the front end passes it.
bool is_not_given(const mxArray* array) { return mxIsDouble(array) && mxIsEmpty(array); }

// A mask of the cube's own rows x cols, one byte a pixel: the front end
// turns a numeric 0/1 mask into a logical one before the call.
bool is_cube_mask(const mxArray* array, const SegmentCall& call) {
    // read_mask hands the data on as uint8_t, which holds only where mxLogical is one byte wide.
    return mxIsLogical(array) && !mxIsSparse(array) && sizeof(mxLogical) == 1 &&
           mxGetNumberOfDimensions(array) == 2 && mxGetDimensions(array)[0] == static_cast<mwSize>(call.rows) &&
           mxGetDimensions(array)[1] == static_cast<mwSize>(call.cols);
}

void read_mask(int nrhs, const mxArray* const prhs[], SegmentCall& call) {
    call.mask = nullptr;
    // An empty double means no mask; an empty logical one is still checked against the cube's
    // size.
    if (nrhs <= segment_input_mask || is_not_given(prhs[segment_input_mask])) return;
    const mxArray* array = prhs[segment_input_mask];
    if (!is_cube_mask(array, call)) {
        raise_error("TAVLIN:mask", "Mask must be a rows x cols logical matrix, the size of the cube's first two dimensions.");
    }
    call.mask = static_cast<const uint8_t*>(mxGetData(array));
}

void read_nodata(int nrhs, const mxArray* const prhs[], SegmentCall& call) {
    call.has_nodata = false;
    call.nodata = 0.0;
    if (nrhs <= segment_input_nodata || is_not_given(prhs[segment_input_nodata])) return;
    const mxArray* array = prhs[segment_input_nodata];
    if (!is_real_scalar(array) || !mxIsNumeric(array)) {
        raise_error("TAVLIN:nodata", "NoData must be a real number (NaN allowed).");
    }
    // The flag is separate because 0 and NaN are both valid fill values, so no value of nodata can
    // mean that none was given.
    call.has_nodata = true;
    call.nodata = mxGetScalar(array);
}

void read_count_grid(int nrhs, const mxArray* const prhs[], SegmentCall& call) {
    call.count_grid = false;
    // Unlike mask and nodata, [] is not taken as left out here: read_switch refuses it, so a
    // caller who gives the fitted weight must give true or false here too.
    if (nrhs <= segment_input_count_grid) return;
    call.count_grid = read_switch(prhs[segment_input_count_grid], "TAVLIN:grid",
                                  "The grid setting must be true ('count') or false ('step').");
}

void read_fitted_weight(int nrhs, const mxArray* const prhs[], SegmentCall& call) {
    call.fitted_weight = false;
    if (nrhs <= segment_input_fitted_weight) return;
    call.fitted_weight = read_switch(prhs[segment_input_fitted_weight], "TAVLIN:weight",
                                     "The fitted weight's setting must be true or false.");
}

}  // namespace

SegmentCall read_segment_call(int nlhs, int nrhs, const mxArray* const prhs[]) {
    if (nrhs < segment_required_input_count || nrhs > segment_input_count) {
        raise_error("TAVLIN:nrhs",
                    "tavlin_private('segment', ...) needs cube, K, kind, weight, connectivity, normalize, floor and optionally "
                    "threads, mask, nodata, the count grid's switch and the fitted weight's.");
    }
    // segment_operation fills all five output slots without looking at nlhs, so the count must
    // match exactly.
    if (nlhs != segment_output_count) {
        raise_error("TAVLIN:nlhs", "tavlin_private('segment', ...) gives five outputs: labels, count, seeds, settings, level.");
    }
    SegmentCall call;
    read_cube(prhs[segment_input_cube], call);
    read_count_wanted(prhs[segment_input_count_wanted], call);
    read_kind(prhs[segment_input_kind], call);
    read_weight(prhs[segment_input_weight], call);
    call.connectivity = read_switch(prhs[segment_input_connectivity], "TAVLIN:connectivity",
                                    "Connectivity must be true or false.");
    call.normalize = read_switch(prhs[segment_input_normalize], "TAVLIN:normalize", "Normalize must be true or false.");
    call.floor_low_values = read_switch(prhs[segment_input_floor], "TAVLIN:nonpositive",
                                        "The floor setting must be true ('floor') or false ('keep').");
    read_threads(nrhs, prhs, call);
    read_mask(nrhs, prhs, call);
    read_nodata(nrhs, prhs, call);
    read_count_grid(nrhs, prhs, call);
    read_fitted_weight(nrhs, prhs, call);
    return call;
}
