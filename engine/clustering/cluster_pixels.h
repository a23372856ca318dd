// The clustering loop: ten iterations of windowed assignment and seed update.
#ifndef TAVLIN_ENGINE_CLUSTER_PIXELS_H
#define TAVLIN_ENGINE_CLUSTER_PIXELS_H

#include <cstdint>

#include "../readers/pixel_reader.h"
#include "../base/scratch.h"
#include "../simd/simd_level.h"
#include "../base/superpixel.h"

// The number of assignment-and-update iterations of every call.
constexpr int32_t cluster_iterations = 10;

// One clustering problem: the image (W x H pixels of B bands), the seed set
// of n seeds it starts from, the labels (every one -1 or a seed index below
// n), the grid step S, the spatial weight m and the distance kind.
struct ClusteringProblem {
    SpectralImage image = nullptr;
    // When not null, the W x H pixels' values come from this reader, not image
    // (pixel_reader.h), whose read the loop calls on its threads.
    const PixelReader* reader = nullptr;
    double* seed_spectra = nullptr;
    int32_t B = 0;
    double* seed_x = nullptr;
    double* seed_y = nullptr;
    int32_t W = 0;
    int32_t H = 0;
    int32_t n = 0;
    LabelMap labels = nullptr;
    int32_t S = 0;
    double m = 0.0;
    DistanceKind distance_kind = euclidean_kind;
    // W*H entries, nonzero where the pixel holds data (null: every pixel).
    // A pixel outside the mask is never claimed, so it keeps its label (-1
    // from the entry point) and never counts towards a seed.
    const uint8_t* mask = nullptr;
    // The image as a window of a larger scene: pixel (x, y) of the image is
    // the scene's pixel (x0 + x, y0 + y), and the seed positions are scene
    // coordinates. Every spatial term, window and coordinate sum is formed in
    // scene coordinates, so that a window gives its pixels the doubles the
    // whole scene would; 0, 0 for an image that is its own scene.
    int64_t x0 = 0;
    int64_t y0 = 0;
};

// How a call runs; none of these changes a result.
struct EngineOptions {
    // Threads: 0 lets choose_thread_count decide; otherwise capped at
    // maximum_thread_count and at one per row.
    int32_t threads = 0;
    // The kernels' vector level, run as given: the caller chose it once for
    // the call (the pipeline through call_simd_level, pipeline/level_check.h:
    // the request within what the processor runs, what passed the check of
    // the levels and the kind's widest level; the tests and the benchmark
    // likewise). Every level gives the same bits. Must be a level the
    // processor runs that passed the check; never simd_best.
    SimdLevel simd_level = simd_portable;
    // Asked after each iteration but the last, in order, on the calling
    // thread (a team may have gone on with the next iteration meanwhile):
    // true stops the call, which then returns false with labels and seeds
    // half done.
    bool (*interrupted)(void* context) = nullptr;
    void* interrupt_context = nullptr;
    // When not null, receives the number of (pixel, seed) distance evaluations.
    int64_t* evaluation_count = nullptr;
    // When not null, receives the number of rows, over all iterations, whose
    // values the seed sums read a second time after the assignment: every
    // row of every iteration on a team (see run_on_team), 0 on one thread.
    int64_t* rows_added_after = nullptr;
};

// Local k-means: each iteration lets every seed claim, by the combined distance
// r*(m/S) + (1-m)*d, the pixels of its 2S x 2S window, then moves every seed to
// the mean position and spectrum of the pixels carrying its label. Rewrites
// labels and the seed arrays in place; the result is the same for every thread
// count and vector level. Scratch comes from `allocator`, on the calling
// thread, and is returned before the call returns. Assumes S >= 1 whenever
// n >= 1, a kind in 1 .. kind_count and options.simd_level a chosen level
// (see EngineOptions). Returns false when interrupted.
bool cluster_pixels(const ClusteringProblem& problem, const EngineOptions& options,
                    const ScratchAllocator& allocator);

// cluster_pixels on one level's kernels, whatever options.simd_level says:
// what the check of the levels runs (pipeline/level_check.h). Assumes the
// processor runs the level.
struct LevelKernels;
bool cluster_pixels_at(const ClusteringProblem& problem, const EngineOptions& options,
                       const ScratchAllocator& allocator, const LevelKernels& kernels);

// A clustering loop the entry point can run: cluster_pixels, or the
// straightforward reference loop of the tests and the benchmark.
typedef bool (*ClusteringLoop)(const ClusteringProblem& problem, const EngineOptions& options,
                               const ScratchAllocator& allocator);

#endif
