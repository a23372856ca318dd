// The connectivity pass of a scene cut into tiles. Each tile's core (the
// pixels whose labels the tile settles) gives a table of its pieces: the
// maximal 4-connected sets of equal cluster labels inside the core, pixels
// outside the mask left out. The merge joins the pieces of all tiles across
// the cores' edges into the scene's segments and applies the pass's rules in
// the scene's raster order, so that every pixel ends with the label the pass
// over the whole scene's cluster map gives it (segment_image), and the label
// count with it.
//
// Indices are those of the engine: a scene of scene_rows x scene_cols
// pixels, pixel (row, col) at raster index col * scene_rows + row (rows
// fast), all in 64 bits, so that a scene may hold more pixels than one call
// of the engine takes. The neighbours of a pixel are taken in the pass's
// order: row - 1, col - 1, row + 1, col + 1.
#ifndef TAVLIN_PUBLIC_TILE_PIECES_H
#define TAVLIN_PUBLIC_TILE_PIECES_H

#include <cstdint>

#include "workspace.h"

namespace tavlin {

// A core: rows row0 .. row0 + rows - 1 and cols col0 .. col0 + cols - 1 of
// the scene. Its maps are rows x cols arrays in row order: (row, col) of the
// core at element row * cols + col.
struct TileCore {
    int64_t scene_rows = 0;
    int64_t scene_cols = 0;
    int64_t row0 = 0;
    int64_t col0 = 0;
    int64_t rows = 0;
    int64_t cols = 0;
};

// Where a piece's neighbour lies (neighbour_piece below).
constexpr int32_t no_piece = -1;      // outside the scene, or a pixel outside the mask
constexpr int32_t outside_core = -2;  // in the scene beyond the core: a neighbouring tile's

// A core's pieces, numbered 0, 1, ... in raster order of their first pixels
// (the first in the scene's raster order). Arrays of piece_count entries
// (neighbour and neighbour_piece: 4 a piece, in the pass's neighbour order),
// in the workspace the call was given.
struct TilePieces {
    int32_t piece_count = 0;
    const int64_t* first = nullptr;            // raster index of the first pixel
    const int64_t* size = nullptr;             // pixels
    const int64_t* label = nullptr;            // the cluster label they share
    const int64_t* neighbour = nullptr;        // raster index of each neighbour of the
                                               // first pixel; -1 outside the scene
    const int32_t* neighbour_piece = nullptr;  // the piece of each: a piece of this core, no_piece or
                                               // outside_core
};

// Why a core, its maps or a set of tables cannot be used (nullptr when they
// can): a core that is empty or lies outside its scene, more pixels in a core
// than 32-bit piece numbers count.
const char* tile_core_error(const TileCore& core);

// The pieces of one core: cluster holds the core's cluster labels (any
// 64-bit values; -1, never claimed, is a value like any other), mask is
// nonzero where a pixel holds data (null: every pixel does). Writes each
// pixel's piece to `piece` (rows * cols entries, no_piece outside the mask)
// and the table to `result`. Assumes tile_core_error(core) is nullptr.
void tile_pieces(const int64_t* cluster, const uint8_t* mask, const TileCore& core, int32_t* piece,
                 Workspace& workspace, TilePieces& result);

// One tile's table as the merge reads it: the core, its pieces' first pixels,
// sizes and labels, the neighbour_piece entries of tile_pieces, and the
// pieces on the core's four edges (its first and last row, cols entries each;
// its first and last col, rows entries each; no_piece outside the mask).
// Entries of neighbour_piece for neighbours beyond the core are not read.
struct TilePiecesView {
    TileCore core;
    int32_t piece_count = 0;
    const int64_t* first = nullptr;
    const int64_t* size = nullptr;
    const int64_t* label = nullptr;
    const int32_t* neighbour_piece = nullptr;
    const int32_t* first_row = nullptr;
    const int32_t* last_row = nullptr;
    const int32_t* first_col = nullptr;
    const int32_t* last_col = nullptr;
};

// What the merge gives besides the labels.
struct PieceMerge {
    const char* error = nullptr;  // why the tables were refused; nullptr on success
    int64_t label_count = 0;      // L
    int64_t inside = 0;           // the pixels inside the mask: the pieces' sizes summed
    int64_t segments = 0;         // the 4-connected segments before fragments are merged
};

// The connectivity pass over the whole scene from the tables of its tiles,
// whose cores form a grid over the scene (cuts at the same rows in every
// column of tiles and at the same cols in every row of tiles, each grid cell
// one tile, in any order). Pieces on both sides of an edge between two cores
// with equal cluster labels join into one segment. Segments are numbered in
// raster order of their first pixels; one of at most ((inside / seed_count)
// >> 2) pixels (inside: the pieces' sizes summed) takes the label of the
// last neighbour of its first pixel (row - 1, col - 1, row + 1, col + 1)
// whose segment starts before it in raster order. When none does: with
// pixels outside the mask (inside below the scene's pixels) it stays a
// segment of its own; without, that is the scene's first segment alone,
// which takes label 0 (the pass's running label before any). At least one
// label when a pixel is inside.
// Writes the final label of every piece to final_labels, tile after tile in
// the order given, each tile's pieces in order (the piece counts summed);
// seed_count is the number of seeds the clustering ran with (at least 1).
// Tables that contradict themselves (piece numbers out of range, first
// pixels outside their core or out of raster order, sizes that do not fit)
// are refused with a message; the arithmetic of the pass is all in 64 bits.
// Time and memory linear in the pieces and the cores' edges: no sort.
PieceMerge merge_tile_pieces(const TilePiecesView* tiles, int64_t tile_count, int64_t scene_rows, int64_t scene_cols,
                             int64_t seed_count, int64_t* final_labels, Workspace& workspace);

// The number of final labels merge_tile_pieces writes for these tables (the
// piece counts summed), or -1 when a piece count is negative.
int64_t merged_piece_count(const TilePiecesView* tiles, int64_t tile_count);

// The pass over one whole cluster map as a segmentation runs it, the map a
// rows x cols array in row order as the tile functions take theirs: what the
// merge of a tiled map answers to. Writes rows * cols final labels in the
// same order (-1 outside the mask) and the label count. Returns why the map
// cannot be passed (nullptr when it can): at most 2^31 - 1 pixels, cluster
// labels in the signed 32-bit range, a seed count of 1 to 2^31 - 1.
const char* whole_map_connectivity(const int64_t* cluster, const uint8_t* mask, int64_t rows, int64_t cols,
                                   int64_t seed_count, int64_t* labels, int64_t& label_count, Workspace& workspace);

}  // namespace tavlin

#endif
