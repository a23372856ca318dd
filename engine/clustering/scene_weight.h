// The scene-fitted spatial weight: a histogram of the chosen distance
// between 4-neighbouring pixels inside the mask (those of a lattice of
// pixels, below) (the engine's measure of
// the kind on the values the loop reads), its median's bin, and the weight
// from it.
//
// A distance d > 0 falls in the bin of its bit pattern's exponent and top 8
// mantissa bits (d of 2^-64 and below, 0 too, in bin 0; 2^64 and above in
// the last); bins follow the order of the values, so the bin holding the
// median is an exact, order-independent statistic: the same counts, and so
// the same bin, whatever the order in which the pairs are counted or the
// parts of a scene whose counts are added. Its lower edge q (0 for bin 0)
// is the median to 8 mantissa bits, rounded down.
//
// The weight: w = factor * q (the kind's fitted_weight_factor), and m =
// w / (1 + w), but never below the kind's default weight for the band
// count; with no pair counted (or q = 0: a constant scene, one band for
// the angle and the divergences) the default itself.
#ifndef TAVLIN_ENGINE_SCENE_WEIGHT_H
#define TAVLIN_ENGINE_SCENE_WEIGHT_H

#include <cstdint>

#include "../kinds/distance_kinds.h"
#include "../readers/pixel_reader.h"
#include "../base/scratch.h"
#include "../base/superpixel.h"

constexpr int32_t weight_histogram_bins = 128 * 256;

// The bin of a distance (NaN: -1, not counted).
int32_t weight_histogram_bin(double distance);

// The lower edge of a bin: 0 for bin 0.
double weight_histogram_edge(int32_t bin);

// The pairs counted start on a lattice of this step in scene coordinates
// (both coordinates multiples of it): a sixteenth of the pixels, each with
// its right and its lower neighbour.
constexpr int64_t weight_sample_step = 4;

// Adds to counts (weight_histogram_bins entries) the distances of the pairs
// that start in x = first_x .. end_x - 1, y = first_y .. end_y - 1 of a W x
// H image whose pixel (x, y) is the scene's (x0 + x, y0 + y): (x, y) on the
// lattice with (x + 1, y) for x + 1 < W, and with (x, y + 1) for y + 1 < H,
// where both pixels are inside the mask. The values come from the reader
// when not null, else from the dense image; room holds 3 * B doubles. A
// window of a larger scene must reach one pixel past its part on each axis
// where the scene goes on, so that the parts' counts add to the scene's.
void add_neighbour_distances(const DistanceKindInfo& kind, const PixelReader* reader, SpectralImage image,
                             int32_t W, int32_t H, int32_t B, const uint8_t* mask, int64_t x0, int64_t y0,
                             int32_t first_x, int32_t end_x, int32_t first_y, int32_t end_y, double* room,
                             int64_t* counts);

// The counts of the whole image, the rows shared between up to `threads`
// threads (0: the engine's choice), each counting its own and the counts
// added after: the same for every thread count.
void neighbour_distance_histogram(const DistanceKindInfo& kind, const PixelReader* reader, SpectralImage image,
                                  int32_t W, int32_t H, int32_t B, const uint8_t* mask, int32_t threads,
                                  const ScratchAllocator& allocator, int64_t* counts);

// The weight of a histogram (see above) for a cube of `bands` bands.
double fitted_spatial_weight(const DistanceKindInfo& kind, int32_t bands, const int64_t* counts);

#endif
