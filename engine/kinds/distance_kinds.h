// The distance kinds, each defined once: everything the engine, the hosts,
// the benchmark and the tests need to know of a kind is its row of this table.
#ifndef TAVLIN_ENGINE_DISTANCE_KINDS_H
#define TAVLIN_ENGINE_DISTANCE_KINDS_H

#include <cstdint>

#include "../simd/simd_level.h"
#include "../base/superpixel.h"

// One spectral measure between a pixel spectrum (first) and a seed spectrum.
typedef double (*SpectralMeasure)(const double* pixel, const double* seed, int32_t B);

struct DistanceKindInfo {
    DistanceKind number;           // the value callers pass, 1 .. kind_count
    const char* name;              // the front ends' name of the kind
    const char* description;       // the kind in words, for error texts
    // Why a one-band cube gives a plain grid with this kind: the text of
    // every host's warning, each adding which kind it was given and its own
    // way of naming the Euclidean distance; null for a kind that tells
    // one-band pixels apart.
    const char* one_band_note;
    bool needs_norms;              // the engine hoists pixel and seed norms
    bool needs_distributions;      // the engine hoists band sums and distributions
    bool reads_blocks;             // the evaluation reads a segment's raw spectra
    // The floor rule: the kind takes logarithms of the values, so the front
    // ends' 'floor' raises non-positive (and tiny) values to the floor.
    bool floors_low_values;
    int32_t segment_span;          // pixels of a row segment evaluated together
    SimdLevel widest_level;        // the widest vectors the kind's kernels use
    SpectralMeasure measure;       // the straightforward evaluation of one pair
    // The front ends' default spatial weight for a cube scaled to [-1, 1]: the
    // weight itself, or with weight_grows_with_bands, w / (1 + w) for
    // w = default_weight * sqrt(bands).
    double default_weight;
    bool weight_grows_with_bands;
    // The scene-fitted weight's factor (clustering/scene_weight.h): w =
    // factor * the median distance between neighbouring pixels.
    double fitted_weight_factor;
};

constexpr int32_t kind_count = 4;

// The two default kinds. A front end (the M functions, the Python package,
// the command) uses the spectral angle when its caller names no kind: it
// ignores brightness (shading, slope, a cast shadow), which in most scenes
// sets apart pixels of one surface more than their materials do. An engine
// request (tavlin::SegmentOptions) and the C interface's default options
// have said kind 1, the Euclidean distance, since they were first published
// (the plain measure, defined for every cube, one band too), and a program
// that leaves the kind as set keeps its results.
constexpr DistanceKind front_end_default_kind = angle_kind;
constexpr DistanceKind request_default_kind = euclidean_kind;

// The kinds in number order: distance_kinds[k - 1] is kind k.
extern const DistanceKindInfo distance_kinds[kind_count];

// Kind `number`'s row, or null for a number outside 1 .. kind_count.
const DistanceKindInfo* find_distance_kind(DistanceKind number);

// The front ends' default spatial weight of a kind for a cube of `bands`
// bands. Assumes bands >= 0.
double default_spatial_weight(const DistanceKindInfo& kind, int32_t bands);

// The kind a front end's name stands for (its name in any letter case), or
// null when no kind has that name.
const DistanceKindInfo* find_distance_kind_named(const char* name);

#endif
