// The connectivity pass: relabels a clustering label map into 4-connected
// segments and merges small fragments into a neighbouring segment.
#ifndef TAVLIN_ENGINE_CONNECTIVITY_H
#define TAVLIN_ENGINE_CONNECTIVITY_H

#include <cstdint>

#include "../base/scratch.h"
#include "../base/superpixel.h"

// Numbers the maximal 4-connected sets of equal clustering labels 0, 1, ... in
// raster order of their first pixels and gives a segment of at most
// (W*H/n)/4 pixels the label of the last relabelled neighbour of its first
// pixel (left, up, right, down). Writes final_labels in full, stores the label
// count in L (at least 1 for a non-empty image: when every segment is a
// fragment, all pixels carry label 0). Its scratch comes from `allocator`.
// With a mask (W*H entries, nonzero where the pixel holds data), pixels
// outside it keep -1 and take no part: the nominal size counts the pixels
// inside, and a fragment none of whose first pixel's neighbours has a label
// yet stays a segment of its own. Assumes n >= 1.
void enforce_connectivity(const int32_t* labels, int32_t W, int32_t H, int32_t n, LabelMap final_labels,
                          int32_t& L, const ScratchAllocator& allocator, const uint8_t* mask = nullptr);

#endif
