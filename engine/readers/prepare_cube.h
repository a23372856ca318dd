// A cube in a host's own layout and number class, turned into the engine's
// dense SpectralImage the way the front ends prepare it: checked for finite
// values, scaled by its largest absolute value, and with the divergences'
// floor applied, in two passes over the input (one to find the largest
// value, one to write), each shared out over threads.
#ifndef TAVLIN_ENGINE_PREPARE_CUBE_H
#define TAVLIN_ENGINE_PREPARE_CUBE_H

#include <cstdint>

#include "../include/tavlin/cube.h"

using tavlin::ElementType;
using tavlin::element_double;
using tavlin::element_single;
using tavlin::element_int8;
using tavlin::element_uint8;
using tavlin::element_int16;
using tavlin::element_uint16;
using tavlin::element_int32;
using tavlin::element_uint32;
using tavlin::element_int64;
using tavlin::element_uint64;
using tavlin::element_logical;

// Element (x, y, b) of the cube, 0 <= x < W, 0 <= y < H, 0 <= b < B, lies
// x_stride * x + y_stride * y + band_stride * b elements from data (strides in
// elements of the type, not bytes; none negative).
struct CubeSource {
    const void* data = nullptr;
    ElementType type = element_double;
    int32_t W = 0;
    int32_t H = 0;
    int32_t B = 0;
    int64_t x_stride = 0;
    int64_t y_stride = 0;
    int64_t band_stride = 0;
    // W * H entries in the engine's pixel order (p = y * W + x), nonzero
    // where the pixel holds data; null: every pixel does. The scan and the
    // floor see only the pixels inside, so fill values and NaN outside
    // neither fail a call nor set its scale.
    const uint8_t* mask = nullptr;
};

// The host's question whether to stop a long pass over the cube: asked
// on the calling thread between two blocks of its share (before its first
// block, then every 2^20 values or so it handles), while the
// other threads look at the answer between theirs. stopped tells, after
// the pass, whether the host said stop and the pass ended early (what it
// wrote is then incomplete). No interrupted: the pass runs to its end.
struct PassStop {
    bool (*interrupted)(void* context) = nullptr;
    void* context = nullptr;
    bool stopped = false;
};

// A host's cube on the engine's axes: x runs down its rows, y across its
// columns (no mask).
CubeSource cube_source_of(const tavlin::Cube& cube);

// What the first pass finds.
struct CubeScan {
    bool finite = true;    // no NaN or infinity anywhere
    double largest = 0.0;  // the largest absolute value as a double (0 for an empty cube)
};

// The first pass: finiteness and the largest absolute value, on `threads`
// threads (0: choose_thread_count). Reads every element of every pixel
// inside the mask once.
CubeScan scan_cube(const CubeSource& cube, int32_t threads);

// The second pass: writes every value, converted to double, divided by scale
// (not when scale is 1), then raised to floor_value when apply_floor and it
// is below it, to dense[(y * W + x) * B + b]; the bands of a pixel outside
// the mask are written as 0 and never counted. Gives the number of values
// raised. Assumes dense holds W * H * B doubles and scale is not 0.
// A stop (PassStop) is asked between blocks of pixels.
int64_t write_engine_cube(const CubeSource& cube, double scale, bool apply_floor, double floor_value,
                          double* dense, int32_t threads, PassStop* stop = nullptr);

// The number write_engine_cube would give (the values raised to the floor)
// without writing anything: what a call reading the cube in place reports.
// Assumes scale is not 0.
int64_t count_floored_values(const CubeSource& cube, double scale, double floor_value, int32_t threads);

// Bytes of one element of a type a cube may hold.
int32_t element_size(ElementType type);

// The cube's values in its own type in the engine's pixel order, element
// (y * W + x) * B + b of copy, written on `threads` threads, each its own
// rows (and so the first to touch them). The mask is not looked at: every
// pixel is copied. A band-sequential cube is copied a block of pixels at a
// time, band after band, so that each band's run of the block comes from
// one stretch of memory. A stop (PassStop) is asked between blocks.
// Assumes copy holds W * H * B elements of the type.
void copy_in_pixel_order(const CubeSource& cube, void* copy, int32_t threads, PassStop* stop = nullptr);

// The no-data rule: clears mask[p] (W * H entries, p = y * W + x) for every
// pixel whose every band, converted to double, equals nodata, or is NaN when
// nodata is NaN; every other nonzero entry becomes 1, so the rule combines
// with a mask the caller gave (fill mask with 1 for none). A cube without
// bands holds no value equal to nodata and clears nothing. Ignores
// cube.mask; on `threads` threads as the scan. Gives the number of entries
// left at 1.
int64_t clear_nodata_pixels(const CubeSource& cube, double nodata, uint8_t* mask, int32_t threads);

// The no-data value a caller gives, as the cube's class holds it: a single
// cube's fill was written as a single, so a decimal such as -1e30 or
// -3.4028235e38 is rounded to single precision (where it fits) before the
// comparison of doubles; other classes take it as it is.
double nodata_for_cube(ElementType type, double nodata);

// The front ends' preparation settings and what follows from them for a scan.
struct CubePreparation {
    double scale = 1.0;        // largest absolute value when normalising a non-zero cube, else 1
    bool apply_floor = false;  // a divergence kind with the floor on and a non-zero cube
    double floor_value = 0.0;  // 1e-6 * largest / scale
};

// The scale and floor the front ends use: normalise divides by the largest
// absolute value when it is above 0; the floor (floor_nonpositive, for the
// divergence kinds) is 1e-6 times the largest absolute value, in the cube's
// scaled units.
CubePreparation plan_preparation(const CubeScan& scan, bool normalize, bool floor_nonpositive);

// Whether the engine's distance sums could overflow for the cube's values as
// they are: with normalisation off (normalize false), a squared Euclidean
// sum over B bands of differences between values of magnitude up to M
// reaches 4 * B * M * M, and the other kinds' sums of products stay below
// it; when that is not finite (M above about 1e154 / sqrt(B)), every
// distance is Inf or NaN and no pixel is claimed. Normalised values lie in
// [-1, 1], so with normalize true the answer is false. The hosts refuse
// such a call before the engine runs.
bool distance_sums_overflow(const CubeScan& scan, int32_t bands, bool normalize);

// The mirror for the kinds that take the spectral angle (takes_norms): with
// normalisation off and the largest magnitude M above 0 but M * M rounding
// to 0 (M below about 1.5e-162), every product of two values inside rounds
// to 0 (rounding is monotone), so every norm and dot product of the first
// iteration's pixels and seeds (pixels' spectra) is 0 and every cosine 0 /
// 0: no pixel is claimed, the seeds keep their spectra, and the call ends
// with every pixel unclaimed. The answer is true exactly then, so a call
// it refuses never claimed a pixel; above it, the square of the largest
// value is not 0 and the call runs as before. Evaluated in the engine's
// floating-point state (a host's flush-to-zero would flush squares that
// are subnormal but not 0). The hosts refuse such a call before the engine
// runs.
bool angle_products_underflow(const CubeScan& scan, bool normalize, bool takes_norms);

#endif
