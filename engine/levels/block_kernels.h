// The block kernels' layout and runs: running sums of one seed spectrum
// against a row segment's blocks of pixels. The kernels themselves are
// written once (block_kernel_body.h) and compiled in every level's unit
// (level_kernels.h).
#ifndef TAVLIN_ENGINE_BLOCK_KERNELS_H
#define TAVLIN_ENGINE_BLOCK_KERNELS_H

#include <cstdint>

#include "../simd/simd_level.h"

// Pixels of a block: one seed is evaluated against a block's lanes at once.
// A segment's raw spectra lie in blocks, band-major within a block: band b
// of lane j of block q at (q * B + b) * block_lanes + j.
constexpr int32_t block_lanes = 8;

// Bands summed between two checks of the partial sums of squares: a check is
// one comparison per vector, so it can come often.
constexpr int32_t square_check_bands = 8;

// Blocks against one seed in one run of a kernel: the 8-lane vectors have
// the registers for four blocks' sums, the narrower ones for two.
constexpr int32_t blocks_per_run(SimdLevel level) { return level == simd_avx512 ? 4 : 2; }

// The image lines still to be brought towards the core: next .. end. Every
// kernel steps it one line a band (prefetch_line), so that the next pixels
// of the image stream in while it computes.
struct PrefetchCursor {
    const double* next;
    const double* end;
};

// Lanes lo .. hi - 1 of a segment (in blocks at raw, B bands) against one
// seed spectrum. sums[i] receives lane i's sum, in band order, of squared
// differences pixel minus seed (squares) or of products pixel times seed
// (dots); the other lanes of the touched blocks are computed too and left
// unused. With limit not null (squares only), limit[i] is a sum from which on
// lane i cannot claim its pixel (see stop_limit): every square_check_bands
// bands, a block none of whose lanes is below its limit stops and gets NaN
// in every lane. The partial sums of squares only grow (or turn NaN, which
// stays NaN), so a lane stopped this way would not have claimed with its full
// sum either. All levels give the same doubles.
struct SegmentRun {
    const double* raw;
    int32_t B;
    const double* seed;
    int32_t lo, hi;
    double* sums;
    const double* limit;
};

// The sums of up to most_grouped_seeds seeds over one segment at once, each
// as a SegmentRun (limits null: no stops): the Euclidean ones (two seeds at a
// time), or the dot products of the angle (four). The blocks of all seeds
// share the kernel's runs, so that the sums of several seeds fill the vector
// units together; each lane's sum is the same.
constexpr int32_t most_grouped_seeds = 4;
constexpr int32_t most_grouped_squares = 2;
struct SeedGroupRun {
    const double* raw;
    int32_t B;
    int32_t count;
    const double* seed[most_grouped_seeds];
    int32_t lo[most_grouped_seeds], hi[most_grouped_seeds];
    double* sums[most_grouped_seeds];
    const double* limit[most_grouped_seeds];
};

#endif
