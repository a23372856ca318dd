#include "../simd/fp_rules.h"

#include "../include/tavlin/tile_pieces.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "../clustering/connectivity.h"

namespace tavlin {

namespace {

constexpr int64_t largest_core_pixels = std::numeric_limits<int32_t>::max();
// The largest scene the 64-bit raster indices (and their neighbours, one
// column on) hold.
constexpr int64_t largest_scene_pixels = std::numeric_limits<int64_t>::max() / 4;

// The pass's neighbour order: row - 1, col - 1, row + 1, col + 1.
constexpr int64_t neighbour_drow[4] = {-1, 0, 1, 0};
constexpr int64_t neighbour_dcol[4] = {0, -1, 0, 1};

bool holds_data(const uint8_t* mask, int64_t i) { return mask == nullptr || mask[i] != 0; }

// The root of i in a forest whose links all point to lower indices, halving
// the path on the way.
template <typename Index>
Index find_root(Index* parent, Index i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Joins the sets of a and b under the lower of their roots.
template <typename Index>
void unite(Index* parent, Index a, Index b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a < b) {
        parent[b] = a;
    } else if (b < a) {
        parent[a] = b;
    }
}

}  // namespace

const char* tile_core_error(const TileCore& core) {
    if (core.scene_rows < 0 || core.scene_cols < 0) return "The scene's rows and cols must not be negative.";
    if (core.scene_rows > 0 && core.scene_cols > largest_scene_pixels / core.scene_rows) {
        return "The scene has more pixels than 64-bit raster indices hold.";
    }
    if (core.rows < 1 || core.cols < 1) return "A core must hold at least one row and one col.";
    if (core.row0 < 0 || core.col0 < 0 || core.row0 > core.scene_rows - core.rows ||
        core.col0 > core.scene_cols - core.cols) {
        return "A core must lie inside its scene.";
    }
    if (core.rows > largest_core_pixels / core.cols) {
        return "A core may hold at most 2147483647 pixels.";
    }
    return nullptr;
}

void tile_pieces(const int64_t* cluster, const uint8_t* mask, const TileCore& core, int32_t* piece,
                 Workspace& workspace, TilePieces& result) {
    const int32_t rows = static_cast<int32_t>(core.rows);
    const int32_t cols = static_cast<int32_t>(core.cols);
    const int32_t N = rows * cols;

    // Union-find over the core in row order (i = row * cols + col), every
    // link to a lower index: the pixels of a piece end under one root, which
    // then stands for the piece. Pixels outside the mask hold -1.
    int32_t* parent = workspace.array<int32_t>(N);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t i = r * cols + c;
            if (!holds_data(mask, i)) {
                parent[i] = no_piece;
                continue;
            }
            parent[i] = i;
            if (c > 0 && parent[i - 1] >= 0 && cluster[i - 1] == cluster[i]) unite(parent, i - 1, i);
            if (r > 0 && parent[i - cols] >= 0 && cluster[i - cols] == cluster[i]) unite(parent, i - cols, i);
        }
    }
    // Links point down, so one pass in index order flattens every path.
    for (int32_t i = 0; i < N; ++i) {
        if (parent[i] >= 0) parent[i] = parent[parent[i]];
    }

    // The first pixel of each piece in raster order (cols outer, rows inner:
    // e = col * rows + row within the core, in the scene's order too), kept
    // at its root; a root is its piece's first pixel in row order.
    int32_t* first_at_root = workspace.array<int32_t>(N);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t i = r * cols + c;
            const int32_t root = parent[i];
            if (root < 0) continue;
            const int32_t e = c * rows + r;
            if (root == i || e < first_at_root[root]) first_at_root[root] = e;
        }
    }
    // Pieces numbered in raster order of their first pixels: each root marks
    // its first pixel, and a scan in raster order numbers the marks.
    int32_t* root_at_first = workspace.array<int32_t>(N);
    for (int32_t e = 0; e < N; ++e) root_at_first[e] = no_piece;
    for (int32_t i = 0; i < N; ++i) {
        if (parent[i] == i) root_at_first[first_at_root[i]] = i;
    }
    int32_t piece_count = 0;
    for (int32_t e = 0; e < N; ++e) {
        if (root_at_first[e] >= 0) ++piece_count;
    }
    int64_t* first = workspace.array<int64_t>(piece_count);
    int64_t* size = workspace.array<int64_t>(piece_count);
    int64_t* label = workspace.array<int64_t>(piece_count);
    int64_t* neighbour = workspace.array<int64_t>(static_cast<int64_t>(piece_count) * 4);
    int32_t* neighbour_piece = workspace.array<int32_t>(static_cast<int64_t>(piece_count) * 4);
    // first_at_root now takes each root's piece number.
    int32_t next = 0;
    for (int32_t e = 0; e < N; ++e) {
        const int32_t root = root_at_first[e];
        if (root < 0) continue;
        first_at_root[root] = next;
        const int64_t r = e % rows;
        const int64_t c = e / rows;
        first[next] = (core.col0 + c) * core.scene_rows + core.row0 + r;
        size[next] = 0;
        label[next] = cluster[root];
        ++next;
    }
    for (int32_t i = 0; i < N; ++i) {
        const int32_t root = parent[i];
        if (root < 0) {
            piece[i] = no_piece;
            continue;
        }
        piece[i] = first_at_root[root];
        ++size[piece[i]];
    }
    for (int32_t k = 0; k < piece_count; ++k) {
        const int64_t r = first[k] % core.scene_rows - core.row0;
        const int64_t c = first[k] / core.scene_rows - core.col0;
        for (int32_t j = 0; j < 4; ++j) {
            const int64_t nr = r + neighbour_drow[j];
            const int64_t nc = c + neighbour_dcol[j];
            const int64_t scene_row = core.row0 + nr;
            const int64_t scene_col = core.col0 + nc;
            int64_t& index = neighbour[4 * k + j];
            int32_t& owner = neighbour_piece[4 * k + j];
            if (scene_row < 0 || scene_row >= core.scene_rows || scene_col < 0 || scene_col >= core.scene_cols) {
                index = -1;
                owner = no_piece;
                continue;
            }
            index = scene_col * core.scene_rows + scene_row;
            if (nr < 0 || nr >= core.rows || nc < 0 || nc >= core.cols) {
                owner = outside_core;
            } else {
                owner = piece[nr * core.cols + nc];
            }
        }
    }
    result.piece_count = piece_count;
    result.first = first;
    result.size = size;
    result.label = label;
    result.neighbour = neighbour;
    result.neighbour_piece = neighbour_piece;
}

int64_t merged_piece_count(const TilePiecesView* tiles, int64_t tile_count) {
    int64_t total = 0;
    for (int64_t t = 0; t < tile_count; ++t) {
        if (tiles[t].piece_count < 0) return -1;
        total += tiles[t].piece_count;
    }
    return total;
}

namespace {

// The cuts of a grid along one axis: band b spans start[b] .. start[b + 1] - 1.
struct GridAxis {
    int64_t bands = 0;
    int64_t* start = nullptr;  // bands + 1 entries
};

// The axis of the cores' starts (row0 or col0, the extents rows or cols):
// every distinct start a band, the bands end to end from 0 to `length`,
// every core that starts a band as long as the band. nullptr when they are.
const char* grid_axis(const TilePiecesView* tiles, int64_t tile_count, bool along_rows, int64_t length,
                      Workspace& workspace, GridAxis& axis) {
    int64_t* starts = workspace.array<int64_t>(tile_count + 1);
    for (int64_t t = 0; t < tile_count; ++t) starts[t] = along_rows ? tiles[t].core.row0 : tiles[t].core.col0;
    std::sort(starts, starts + tile_count);
    const int64_t bands = std::unique(starts, starts + tile_count) - starts;
    starts[bands] = length;
    if (bands == 0 || starts[0] != 0) return "The cores must cover the scene from its first row and col.";
    for (int64_t t = 0; t < tile_count; ++t) {
        const int64_t start = along_rows ? tiles[t].core.row0 : tiles[t].core.col0;
        const int64_t extent = along_rows ? tiles[t].core.rows : tiles[t].core.cols;
        const int64_t b = std::lower_bound(starts, starts + bands, start) - starts;
        if (starts[b + 1] != start + extent) return "The cores must form a grid: one row of cuts, one col of cuts.";
    }
    axis.bands = bands;
    axis.start = starts;
    return nullptr;
}

int64_t band_of(const GridAxis& axis, int64_t start) {
    return std::lower_bound(axis.start, axis.start + axis.bands, start) - axis.start;
}

// Checks one table against its core: piece numbers in range, first pixels in
// the core, sizes from 1 to the core's pixels.
const char* table_error(const TilePiecesView& tile) {
    const TileCore& core = tile.core;
    if (tile.piece_count > 0 &&
        (tile.first == nullptr || tile.size == nullptr || tile.label == nullptr || tile.neighbour_piece == nullptr)) {
        return "A table lacks its pieces' arrays.";
    }
    if (tile.first_row == nullptr || tile.last_row == nullptr || tile.first_col == nullptr ||
        tile.last_col == nullptr) {
        return "A table lacks its core's edges.";
    }
    const int64_t core_pixels = core.rows * core.cols;
    if (tile.piece_count > core_pixels) return "A table holds more pieces than its core has pixels.";
    for (int32_t k = 1; k < tile.piece_count; ++k) {
        if (tile.first[k] <= tile.first[k - 1]) return "A table's pieces must be in raster order of first pixels.";
    }
    for (int32_t k = 0; k < tile.piece_count; ++k) {
        const int64_t first = tile.first[k];
        if (first < 0) return "A piece's first pixel lies outside its core.";
        const int64_t r = first % core.scene_rows - core.row0;
        const int64_t c = first / core.scene_rows - core.col0;
        if (r < 0 || r >= core.rows || c < 0 || c >= core.cols) return "A piece's first pixel lies outside its core.";
        if (tile.size[k] < 1 || tile.size[k] > core_pixels) return "A piece's size must be 1 to its core's pixels.";
        for (int32_t j = 0; j < 4; ++j) {
            const int64_t nr = r + neighbour_drow[j];
            const int64_t nc = c + neighbour_dcol[j];
            if (nr < 0 || nr >= core.rows || nc < 0 || nc >= core.cols) continue;
            const int32_t owner = tile.neighbour_piece[4 * k + j];
            if (owner < no_piece || owner >= tile.piece_count) return "A neighbour's piece number is out of range.";
        }
    }
    const int32_t* edges[4] = {tile.first_row, tile.last_row, tile.first_col, tile.last_col};
    for (int32_t e = 0; e < 4; ++e) {
        const int64_t length = e < 2 ? core.cols : core.rows;
        for (int64_t i = 0; i < length; ++i) {
            if (edges[e][i] < no_piece || edges[e][i] >= tile.piece_count) {
                return "A piece number on a core's edge is out of range.";
            }
        }
    }
    return nullptr;
}

// The merge's arguments: a seed, no negative count, a scene of 64-bit
// indices, every core of that scene and sound.
const char* merge_arguments_error(const TilePiecesView* tiles, int64_t tile_count, int64_t scene_rows,
                                  int64_t scene_cols, int64_t seed_count) {
    if (seed_count < 1) return "The seed count must be at least 1.";
    if (tile_count < 0) return "The tile count must not be negative.";
    if (scene_rows < 0 || scene_cols < 0 || (scene_rows > 0 && scene_cols > largest_scene_pixels / scene_rows)) {
        return "The scene's rows and cols must not be negative, their "
               "product fit 64-bit indices.";
    }
    if (scene_rows == 0 || scene_cols == 0) return tile_count != 0 ? "An empty scene has no tiles." : nullptr;
    for (int64_t t = 0; t < tile_count; ++t) {
        if (tiles[t].core.scene_rows != scene_rows || tiles[t].core.scene_cols != scene_cols) {
            return "Every core must belong to the scene of the merge.";
        }
        if (const char* error = tile_core_error(tiles[t].core)) return error;
    }
    return nullptr;
}

// The grid of the cores: bands of rows and of cols, each cell one tile.
struct TileGrid {
    GridAxis rows;
    GridAxis cols;
    int64_t* cell = nullptr;      // cell (i, j) at i * cols.bands + j: its tile
    int64_t* row_band = nullptr;  // each tile's band of rows, i
    int64_t* col_band = nullptr;  // and of cols, j
    // The tile of cell (i, j).
    int64_t at(int64_t i, int64_t j) const { return cell[i * cols.bands + j]; }
};

// The grid the cores form; nullptr when they form one.
const char* tile_grid(const TilePiecesView* tiles, int64_t tile_count, int64_t scene_rows, int64_t scene_cols,
                      Workspace& workspace, TileGrid& grid) {
    if (const char* error = grid_axis(tiles, tile_count, true, scene_rows, workspace, grid.rows)) return error;
    if (const char* error = grid_axis(tiles, tile_count, false, scene_cols, workspace, grid.cols)) return error;
    if (grid.rows.bands > tile_count / grid.cols.bands || grid.rows.bands * grid.cols.bands != tile_count) {
        return "The cores must form a grid, each cell one tile.";
    }
    grid.cell = workspace.array<int64_t>(tile_count);
    grid.row_band = workspace.array<int64_t>(tile_count);
    grid.col_band = workspace.array<int64_t>(tile_count);
    for (int64_t t = 0; t < tile_count; ++t) grid.cell[t] = -1;
    for (int64_t t = 0; t < tile_count; ++t) {
        const int64_t i = band_of(grid.rows, tiles[t].core.row0);
        const int64_t j = band_of(grid.cols, tiles[t].core.col0);
        int64_t& owner = grid.cell[i * grid.cols.bands + j];
        if (owner >= 0) return "The cores must form a grid, each cell one tile.";
        owner = t;
        grid.row_band[t] = i;
        grid.col_band[t] = j;
    }
    return nullptr;
}

// The pieces of all tiles, numbered tile after tile (tile t's piece k is
// offset[t] + k of P), joined into segments: parent the forest, root_of
// each piece's root, and at a root its segment's first pixel and size.
struct PieceForest {
    int64_t* offset = nullptr;  // tile_count + 1 entries
    int64_t P = 0;
    int64_t inside = 0;  // the pieces' sizes summed
    int64_t* parent = nullptr;
    int64_t* root_of = nullptr;
    int64_t* segment_first = nullptr;
    int64_t* segment_size = nullptr;
};

// Checks every table and numbers the pieces; nullptr when the tables are
// sound and their pieces hold no more pixels than the scene.
const char* number_pieces(const TilePiecesView* tiles, int64_t tile_count, int64_t scene_pixels,
                          Workspace& workspace, PieceForest& forest) {
    for (int64_t t = 0; t < tile_count; ++t) {
        if (const char* error = table_error(tiles[t])) return error;
    }
    forest.offset = workspace.array<int64_t>(tile_count + 1);
    forest.offset[0] = 0;
    for (int64_t t = 0; t < tile_count; ++t) forest.offset[t + 1] = forest.offset[t] + tiles[t].piece_count;
    forest.P = forest.offset[tile_count];
    forest.inside = 0;
    for (int64_t t = 0; t < tile_count; ++t) {
        for (int32_t k = 0; k < tiles[t].piece_count; ++k) forest.inside += tiles[t].size[k];
        if (forest.inside > scene_pixels) return "The pieces hold more pixels than the scene.";
    }
    return nullptr;
}

// Segments: pieces joined across the edges between neighbouring cores,
// equal labels on both sides (a piece number means a pixel inside).
void join_across_edges(const TilePiecesView* tiles, int64_t tile_count, const TileGrid& grid, Workspace& workspace,
                       PieceForest& forest) {
    const int64_t* offset = forest.offset;
    int64_t* parent = forest.parent = workspace.array<int64_t>(forest.P);
    for (int64_t g = 0; g < forest.P; ++g) parent[g] = g;
    for (int64_t t = 0; t < tile_count; ++t) {
        const TilePiecesView& tile = tiles[t];
        const int64_t i = grid.row_band[t];
        const int64_t j = grid.col_band[t];
        if (i + 1 < grid.rows.bands) {
            const int64_t below = grid.at(i + 1, j);
            const TilePiecesView& next = tiles[below];
            for (int64_t c = 0; c < tile.core.cols; ++c) {
                const int32_t a = tile.last_row[c];
                const int32_t b = next.first_row[c];
                if (a >= 0 && b >= 0 && tile.label[a] == next.label[b]) {
                    unite(parent, offset[t] + a, offset[below] + b);
                }
            }
        }
        if (j + 1 < grid.cols.bands) {
            const int64_t beside = grid.at(i, j + 1);
            const TilePiecesView& next = tiles[beside];
            for (int64_t r = 0; r < tile.core.rows; ++r) {
                const int32_t a = tile.last_col[r];
                const int32_t b = next.first_col[r];
                if (a >= 0 && b >= 0 && tile.label[a] == next.label[b]) {
                    unite(parent, offset[t] + a, offset[beside] + b);
                }
            }
        }
    }
}

// Each segment at its root: first pixel and size. root_of takes the root of
// every piece (the forest stays as it is). Returns the number of segments.
int64_t find_segments(const TilePiecesView* tiles, int64_t tile_count, Workspace& workspace, PieceForest& forest) {
    const int64_t P = forest.P;
    forest.root_of = workspace.array<int64_t>(P);
    forest.segment_first = workspace.array<int64_t>(P);
    forest.segment_size = workspace.array<int64_t>(P);
    for (int64_t g = 0; g < P; ++g) {
        forest.segment_first[g] = std::numeric_limits<int64_t>::max();
        forest.segment_size[g] = 0;
    }
    int64_t segments = 0;
    for (int64_t t = 0; t < tile_count; ++t) {
        for (int32_t k = 0; k < tiles[t].piece_count; ++k) {
            const int64_t g = forest.offset[t] + k;
            const int64_t root = find_root(forest.parent, g);
            forest.root_of[g] = root;
            if (root == g) ++segments;
            forest.segment_size[root] += tiles[t].size[k];
            if (tiles[t].first[k] < forest.segment_first[root]) forest.segment_first[root] = tiles[t].first[k];
        }
    }
    return segments;
}

// The pass over the segments in raster order of their first pixels, each at
// the piece that holds its first pixel. A neighbour of that pixel was
// relabelled when the pass reached it if the neighbour's segment starts
// before it; its label is then final. A segment's size is read before its
// label is written over it (segment_label is segment_size).
struct SegmentPass {
    const TilePiecesView* tiles;
    const TileGrid& grid;
    const PieceForest& forest;
    int64_t scene_rows;
    bool any_masked;
    int64_t fragment_limit;
    int64_t* segment_label;
    int64_t next_label = 0;
    int64_t adjacent_label = 0;

    // The piece among all tiles' pieces of the 4-neighbour j of tile t's
    // pixel (r, c) in core coordinates; -1 for none (outside the scene or
    // the mask).
    int64_t neighbour_piece(int64_t t, int32_t k, int64_t r, int64_t c, int32_t j) const {
        const TilePiecesView& tile = tiles[t];
        const int64_t nr = r + neighbour_drow[j];
        const int64_t nc = c + neighbour_dcol[j];
        if (nr >= 0 && nr < tile.core.rows && nc >= 0 && nc < tile.core.cols) {
            const int32_t owner = tile.neighbour_piece[4 * k + j];
            return owner >= 0 ? forest.offset[t] + owner : -1;
        }
        // Beyond the core: on the facing edge of the neighbouring core, if
        // the scene goes on.
        const int64_t i = grid.row_band[t];
        const int64_t jb = grid.col_band[t];
        int64_t other = -1;
        int32_t owner = no_piece;
        if (nr < 0 && i > 0) {
            other = grid.at(i - 1, jb);
            owner = tiles[other].last_row[nc];
        } else if (nc < 0 && jb > 0) {
            other = grid.at(i, jb - 1);
            owner = tiles[other].last_col[nr];
        } else if (nr >= tile.core.rows && i + 1 < grid.rows.bands) {
            other = grid.at(i + 1, jb);
            owner = tiles[other].first_row[nc];
        } else if (nc >= tile.core.cols && jb + 1 < grid.cols.bands) {
            other = grid.at(i, jb + 1);
            owner = tiles[other].first_col[nr];
        }
        return owner >= 0 ? forest.offset[other] + owner : -1;
    }

    // Labels the segment whose first pixel is tile t's piece k's.
    void label_segment(int64_t t, int32_t k) {
        const TilePiecesView& tile = tiles[t];
        const int64_t root = forest.root_of[forest.offset[t] + k];
        const int64_t p = tile.first[k];
        const int64_t r = p % scene_rows - tile.core.row0;
        const int64_t c = p / scene_rows - tile.core.col0;
        bool has_neighbour = false;
        for (int32_t j = 0; j < 4; ++j) {
            const int64_t neighbour = neighbour_piece(t, k, r, c, j);
            if (neighbour < 0) continue;
            const int64_t neighbour_root = forest.root_of[neighbour];
            if (forest.segment_first[neighbour_root] < p) {
                adjacent_label = segment_label[neighbour_root];
                has_neighbour = true;
            }
        }
        const bool isolated = any_masked && !has_neighbour;
        if (forest.segment_size[root] <= fragment_limit && !isolated) {
            segment_label[root] = adjacent_label;
        } else {
            segment_label[root] = next_label;
            ++next_label;
        }
    }
};

// Runs the pass in raster order without a sort: scene col by col, and
// within a col the tiles of its col band from the first row band down, each
// tile's pieces whose first pixels lie in that col (the next of its pieces,
// which are in raster order).
void pass_in_raster_order(SegmentPass& pass, int64_t tile_count, Workspace& workspace) {
    const TileGrid& grid = pass.grid;
    const PieceForest& forest = pass.forest;
    int32_t* cursor = workspace.array<int32_t>(tile_count);
    for (int64_t t = 0; t < tile_count; ++t) cursor[t] = 0;
    for (int64_t jb = 0; jb < grid.cols.bands; ++jb) {
        for (int64_t col = grid.cols.start[jb]; col < grid.cols.start[jb + 1]; ++col) {
            const int64_t col_end = (col + 1) * pass.scene_rows;
            for (int64_t i = 0; i < grid.rows.bands; ++i) {
                const int64_t t = grid.at(i, jb);
                const TilePiecesView& tile = pass.tiles[t];
                int32_t& k = cursor[t];
                for (; k < tile.piece_count && tile.first[k] < col_end; ++k) {
                    if (forest.segment_first[forest.root_of[forest.offset[t] + k]] == tile.first[k]) {
                        pass.label_segment(t, k);
                    }
                }
            }
        }
    }
}

}  // namespace

PieceMerge merge_tile_pieces(const TilePiecesView* tiles, int64_t tile_count, int64_t scene_rows, int64_t scene_cols,
                             int64_t seed_count, int64_t* final_labels, Workspace& workspace) {
    PieceMerge result;
    if (const char* error = merge_arguments_error(tiles, tile_count, scene_rows, scene_cols, seed_count)) {
        result.error = error;
        return result;
    }
    if (scene_rows == 0 || scene_cols == 0) return result;
    TileGrid grid;
    if (const char* error = tile_grid(tiles, tile_count, scene_rows, scene_cols, workspace, grid)) {
        result.error = error;
        return result;
    }
    PieceForest forest;
    if (const char* error = number_pieces(tiles, tile_count, scene_rows * scene_cols, workspace, forest)) {
        result.error = error;
        return result;
    }
    join_across_edges(tiles, tile_count, grid, workspace, forest);
    const int64_t segments = find_segments(tiles, tile_count, workspace, forest);

    const int64_t inside = forest.inside;
    const int64_t nominal_size = inside / seed_count;
    SegmentPass pass{tiles, grid, forest, scene_rows, inside < scene_rows * scene_cols, nominal_size >> 2,
                     forest.segment_size};
    pass_in_raster_order(pass, tile_count, workspace);
    for (int64_t g = 0; g < forest.P; ++g) final_labels[g] = pass.segment_label[forest.root_of[g]];

    result.label_count = pass.next_label == 0 && inside > 0 ? 1 : pass.next_label;
    result.inside = inside;
    result.segments = segments;
    return result;
}

const char* whole_map_connectivity(const int64_t* cluster, const uint8_t* mask, int64_t rows, int64_t cols,
                                   int64_t seed_count, int64_t* labels, int64_t& label_count, Workspace& workspace) {
    const int64_t largest = std::numeric_limits<int32_t>::max();
    if (rows < 0 || cols < 0 || (cols > 0 && rows > largest / cols)) {
        return "The map may hold at most 2147483647 pixels.";
    }
    if (seed_count < 1 || seed_count > largest) return "The seed count must be 1 to 2147483647.";
    const int32_t W = static_cast<int32_t>(rows);
    const int32_t H = static_cast<int32_t>(cols);
    const int32_t N = W * H;
    // The engine's layout: pixel (row, col) at col * rows + row.
    int32_t* engine_cluster = workspace.array<int32_t>(N);
    uint8_t* engine_mask = mask != nullptr ? workspace.array<uint8_t>(N) : nullptr;
    for (int32_t r = 0; r < W; ++r) {
        for (int32_t c = 0; c < H; ++c) {
            const int64_t value = cluster[static_cast<int64_t>(r) * H + c];
            if (value < std::numeric_limits<int32_t>::min() || value > largest) {
                return "The cluster labels must lie in the signed 32-bit range.";
            }
            engine_cluster[c * W + r] = static_cast<int32_t>(value);
            if (mask != nullptr) engine_mask[c * W + r] = mask[static_cast<int64_t>(r) * H + c] != 0 ? 1 : 0;
        }
    }
    int32_t* engine_labels = workspace.array<int32_t>(N);
    int32_t L = 0;
    enforce_connectivity(engine_cluster, W, H, static_cast<int32_t>(seed_count), engine_labels, L,
                         workspace.allocator(), engine_mask);
    for (int32_t r = 0; r < W; ++r) {
        for (int32_t c = 0; c < H; ++c) labels[static_cast<int64_t>(r) * H + c] = engine_labels[c * W + r];
    }
    label_count = L;
    return nullptr;
}

}  // namespace tavlin
