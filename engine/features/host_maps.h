// A host's cube and maps as the engine's feature code reads them: the checks
// of their descriptors, the maps' values checked and turned into engine
// labels in raster order, and the cube with x along the columns (its bands
// copied into planes where a pixel's bands lie side by side). The features,
// the measures and the hierarchy share them.
#ifndef TAVLIN_ENGINE_HOST_MAPS_H
#define TAVLIN_ENGINE_HOST_MAPS_H

#include <cstddef>
#include <cstdint>

#include "../include/tavlin/features.h"
#include "superpixel_features.h"

namespace tavlin {

// Why a map's descriptor cannot be read, or null; the reason of the reach
// check (the elements its extents and strides reach against its length) is
// written to text (size bytes).
const char* map_error(const LabelMap& map, char* text, size_t size);

// Why a cube's descriptor cannot be read (negative extents or strides, more
// than 2147483647 pixels, an unknown type, no data), or null.
const char* cube_error(const Cube& cube);

// The engine's labels of a host label map (label - 1, -1 unassigned) in the
// workspace, in raster order; count is the largest label. False for a label
// outside 0 .. rows * cols.
bool read_labels(const LabelMap& map, Workspace& workspace, LabelImage& image, int32_t& count);

// A truth map's values (0 .. 2^31 - 1) in raster order; false for one outside.
bool read_truth(const LabelMap& map, Workspace& workspace, LabelImage& image);

// The cube as the features read it: x along the columns, one plane per band
// (a copy in the workspace, on `threads` threads, where the host's pixels
// hold their bands side by side; the copy moves bytes, so no bit changes).
// Assumes !cube_error(cube).
CubeSource feature_cube(const Cube& cube, int32_t threads, Workspace& workspace);

}  // namespace tavlin

#endif
