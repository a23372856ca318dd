// The connectivity pass of a tiled scene (tavlin/tile_pieces.h) against the
// pass over the whole cluster map (enforce_connectivity): random maps with
// many fragments, unassigned regions and masks, cut into random grids of
// tiles, the merged labels equal to the whole pass's bit for bit.
#include "tavlin/tile_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/clustering/connectivity.h"
#include "engine_support.h"
#include "random_cases.h"
#include "tavlin/tile_pieces.h"

namespace {

// A cluster map in the engine's layout (pixel (row, col) at col * rows + row)
// with its mask (empty: every pixel inside) and seed count.
struct Scene {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<int32_t> cluster;
    std::vector<uint8_t> mask;
    int32_t n = 1;
};

struct PassResult {
    std::vector<int64_t> labels;  // the scene's layout
    int64_t L = 0;
};

PassResult whole_pass(const Scene& scene) {
    std::vector<int32_t> labels(scene.cluster.size(), 77);
    int32_t L = -3;
    enforce_connectivity(scene.cluster.data(), scene.rows, scene.cols, scene.n, labels.data(), L, standard_allocator(),
                         scene.mask.empty() ? nullptr : scene.mask.data());
    return PassResult{std::vector<int64_t>(labels.begin(), labels.end()), L};
}

// One tile's table as a caller keeps it between the tile's pass and the merge.
struct TileTable {
    tavlin::TileCore core;
    std::vector<int64_t> cluster;  // the core's maps in row order
    std::vector<uint8_t> mask;
    std::vector<int32_t> piece;
    int32_t piece_count = 0;
    std::vector<int64_t> first, size, label, neighbour;
    std::vector<int32_t> neighbour_piece;
    std::vector<int32_t> first_row, last_row, first_col, last_col;

    tavlin::TilePiecesView view() const {
        tavlin::TilePiecesView v;
        v.core = core;
        v.piece_count = piece_count;
        v.first = first.data();
        v.size = size.data();
        v.label = label.data();
        v.neighbour_piece = neighbour_piece.data();
        v.first_row = first_row.data();
        v.last_row = last_row.data();
        v.first_col = first_col.data();
        v.last_col = last_col.data();
        return v;
    }
};

TileTable tile_table(const Scene& scene, int32_t row0, int32_t rows, int32_t col0, int32_t cols) {
    TileTable t;
    t.core.scene_rows = scene.rows;
    t.core.scene_cols = scene.cols;
    t.core.row0 = row0;
    t.core.col0 = col0;
    t.core.rows = rows;
    t.core.cols = cols;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t p = static_cast<int64_t>(col0 + c) * scene.rows + row0 + r;
            t.cluster.push_back(scene.cluster[p]);
            if (!scene.mask.empty()) t.mask.push_back(scene.mask[p]);
        }
    }
    EXPECT_EQ(tavlin::tile_core_error(t.core), nullptr);
    t.piece.assign(t.cluster.size(), 55);
    CountingAllocator counts;
    {
        tavlin::Workspace workspace(counts.allocator());
        tavlin::TilePieces pieces;
        tavlin::tile_pieces(t.cluster.data(), t.mask.empty() ? nullptr : t.mask.data(), t.core, t.piece.data(),
                            workspace, pieces);
        t.piece_count = pieces.piece_count;
        const size_t count = static_cast<size_t>(pieces.piece_count);
        t.first.assign(pieces.first, pieces.first + count);
        t.size.assign(pieces.size, pieces.size + count);
        t.label.assign(pieces.label, pieces.label + count);
        t.neighbour.assign(pieces.neighbour, pieces.neighbour + 4 * count);
        t.neighbour_piece.assign(pieces.neighbour_piece, pieces.neighbour_piece + 4 * count);
    }
    EXPECT_EQ(counts.live_blocks, 0u);
    for (int32_t c = 0; c < cols; ++c) {
        t.first_row.push_back(t.piece[c]);
        t.last_row.push_back(t.piece[(rows - 1) * cols + c]);
    }
    for (int32_t r = 0; r < rows; ++r) {
        t.first_col.push_back(t.piece[r * cols]);
        t.last_col.push_back(t.piece[r * cols + cols - 1]);
    }
    return t;
}

// Cuts of one axis: band b spans cuts[b] .. cuts[b + 1] - 1.
typedef std::vector<int32_t> Cuts;

std::vector<TileTable> tile_tables(const Scene& scene, const Cuts& row_cuts, const Cuts& col_cuts) {
    std::vector<TileTable> tables;
    for (size_t j = 0; j + 1 < col_cuts.size(); ++j) {
        for (size_t i = 0; i + 1 < row_cuts.size(); ++i) {
            tables.push_back(tile_table(scene, row_cuts[i], row_cuts[i + 1] - row_cuts[i], col_cuts[j],
                                        col_cuts[j + 1] - col_cuts[j]));
        }
    }
    return tables;
}

struct MergeResult {
    tavlin::PieceMerge merge;
    std::vector<int64_t> final_labels;
};

MergeResult merge(const std::vector<TileTable>& tables, const Scene& scene) {
    std::vector<tavlin::TilePiecesView> views;
    for (const TileTable& t : tables) views.push_back(t.view());
    MergeResult m;
    m.final_labels.assign(static_cast<size_t>(tavlin::merged_piece_count(views.data(), views.size())), -9);
    CountingAllocator counts;
    {
        tavlin::Workspace workspace(counts.allocator());
        m.merge = tavlin::merge_tile_pieces(views.data(), static_cast<int64_t>(views.size()), scene.rows, scene.cols,
                                            scene.n, m.final_labels.data(), workspace);
    }
    EXPECT_EQ(counts.live_blocks, 0u);
    return m;
}

// The tiled pass: tables per tile (handed to the merge in the given order),
// merged, each core's pieces relabelled into the scene's layout.
PassResult tiled_pass(const Scene& scene, const Cuts& row_cuts, const Cuts& col_cuts, Random* shuffle = nullptr) {
    std::vector<TileTable> tables = tile_tables(scene, row_cuts, col_cuts);
    if (shuffle != nullptr) {
        for (size_t i = tables.size(); i > 1; --i) std::swap(tables[i - 1], tables[next_bits(*shuffle) % i]);
    }
    const MergeResult m = merge(tables, scene);
    EXPECT_EQ(m.merge.error, nullptr) << m.merge.error;
    PassResult result;
    result.labels.assign(scene.cluster.size(), -5);
    result.L = m.merge.label_count;
    size_t offset = 0;
    for (const TileTable& t : tables) {
        for (int64_t r = 0; r < t.core.rows; ++r) {
            for (int64_t c = 0; c < t.core.cols; ++c) {
                const int32_t k = t.piece[r * t.core.cols + c];
                result.labels[(t.core.col0 + c) * scene.rows + t.core.row0 + r] =
                    k < 0 ? -1 : m.final_labels[offset + static_cast<size_t>(k)];
            }
        }
        offset += static_cast<size_t>(t.piece_count);
    }
    return result;
}

// The table of one core against its map, by brute force: every piece
// 4-connected, one label, maximal; numbered in raster order of first pixels;
// first pixel, size and neighbours as stated.
void check_table(const TileTable& t) {
    const int64_t rows = t.core.rows;
    const int64_t cols = t.core.cols;
    const int64_t R = t.core.scene_rows;
    auto inside = [&](int64_t i) { return t.mask.empty() || t.mask[i] != 0; };
    std::vector<int64_t> first(static_cast<size_t>(t.piece_count), -1), size(static_cast<size_t>(t.piece_count), 0);
    for (int64_t c = 0; c < cols; ++c) {
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t i = r * cols + c;
            const int32_t k = t.piece[i];
            if (!inside(i)) {
                EXPECT_EQ(k, tavlin::no_piece);
                continue;
            }
            ASSERT_TRUE(k >= 0 && k < t.piece_count);
            if (first[k] < 0) first[k] = (t.core.col0 + c) * R + t.core.row0 + r;
            ++size[k];
            EXPECT_EQ(t.label[k], t.cluster[i]);
            if (r + 1 < rows && inside(i + cols)) {
                EXPECT_EQ(t.piece[i + cols] == k, t.cluster[i + cols] == t.cluster[i]);
            }
            if (c + 1 < cols && inside(i + 1)) {
                EXPECT_EQ(t.piece[i + 1] == k, t.cluster[i + 1] == t.cluster[i]);
            }
        }
    }
    EXPECT_EQ(first, t.first);
    EXPECT_EQ(size, t.size);
    EXPECT_TRUE(std::is_sorted(t.first.begin(), t.first.end()));
    // Connected: a walk from the first pixel within the piece reaches all of it.
    std::vector<uint8_t> seen(t.piece.size(), 0);
    for (int32_t k = 0; k < t.piece_count; ++k) {
        const int64_t r0 = t.first[k] % R - t.core.row0;
        const int64_t c0 = t.first[k] / R - t.core.col0;
        std::vector<int64_t> stack{r0 * cols + c0};
        seen[r0 * cols + c0] = 1;
        int64_t reached = 0;
        while (!stack.empty()) {
            const int64_t i = stack.back();
            stack.pop_back();
            ++reached;
            const int64_t r = i / cols, c = i % cols;
            const int64_t next[4][2] = {{r - 1, c}, {r, c - 1}, {r + 1, c}, {r, c + 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[0] >= rows || q[1] < 0 || q[1] >= cols) continue;
                const int64_t j = q[0] * cols + q[1];
                if (!seen[j] && t.piece[j] == k) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
            }
        }
        EXPECT_EQ(reached, t.size[k]) << "piece " << k;
        // Neighbours of the first pixel: row - 1, col - 1, row + 1, col + 1.
        const int64_t nb[4][2] = {{r0 - 1, c0}, {r0, c0 - 1}, {r0 + 1, c0}, {r0, c0 + 1}};
        for (int32_t j = 0; j < 4; ++j) {
            const int64_t sr = t.core.row0 + nb[j][0], sc = t.core.col0 + nb[j][1];
            const bool in_scene = sr >= 0 && sr < R && sc >= 0 && sc < t.core.scene_cols;
            EXPECT_EQ(t.neighbour[4 * k + j], in_scene ? sc * R + sr : -1);
            const bool in_core = nb[j][0] >= 0 && nb[j][0] < rows && nb[j][1] >= 0 && nb[j][1] < cols;
            const int32_t expected = !in_scene ? tavlin::no_piece
                                     : in_core ? t.piece[nb[j][0] * cols + nb[j][1]]
                                               : tavlin::outside_core;
            EXPECT_EQ(t.neighbour_piece[4 * k + j], expected);
        }
    }
}

// Random cuts of an axis of `length` pixels: sometimes none, sometimes one
// band a pixel, else a few random cuts.
Cuts random_cuts(Random& r, int32_t length) {
    Cuts cuts{0};
    const int style = pick(r, 0, 5);
    if (style == 0) {
        // one band
    } else if (style == 1) {
        for (int32_t i = 1; i < length; ++i) cuts.push_back(i);
    } else {
        const double chance = style == 2 ? 0.5 : 1.0 / pick(r, 2, 8);
        for (int32_t i = 1; i < length; ++i) {
            if (unit(r) < chance) cuts.push_back(i);
        }
    }
    cuts.push_back(length);
    return cuts;
}

// Cluster labels -1 .. values - 1 in blobs: each pixel copies the one before
// it in a row or a col often enough to form regions of many sizes, with
// single pixels and thin lines among them.
std::vector<int32_t> random_clusters(Random& r, int32_t rows, int32_t cols) {
    const int32_t values = pick(r, 1, 6);
    const double keep = unit(r) * 0.9;
    std::vector<int32_t> cluster(static_cast<size_t>(rows) * cols);
    for (int32_t c = 0; c < cols; ++c) {
        for (int32_t row = 0; row < rows; ++row) {
            const size_t p = static_cast<size_t>(c) * rows + row;
            const double u = unit(r);
            if (u < keep / 2 && row > 0) {
                cluster[p] = cluster[p - 1];
            } else if (u < keep && c > 0) {
                cluster[p] = cluster[p - rows];
            } else {
                cluster[p] = pick(r, -1, values - 2);
            }
        }
    }
    return cluster;
}

// No mask, scattered holes, a rotated swath (the footprint of a tilted
// scan), a mask holding every pixel, or one holding none.
std::vector<uint8_t> random_mask(Random& r, int32_t rows, int32_t cols) {
    const int style = pick(r, 0, 5);
    if (style <= 1) return {};
    std::vector<uint8_t> mask(static_cast<size_t>(rows) * cols, 1);
    if (style == 2) {
        const double holes = unit(r) * 0.4;
        for (uint8_t& m : mask) m = unit(r) < holes ? 0 : 1;
    } else if (style == 3) {
        const double angle = unit(r) * 3.14159;
        const double half_width = 0.5 + unit(r) * std::max(rows, cols) / 3.0;
        const double centre_row = unit(r) * rows, centre_col = unit(r) * cols;
        for (int32_t c = 0; c < cols; ++c) {
            for (int32_t row = 0; row < rows; ++row) {
                const double across = std::cos(angle) * (row - centre_row) - std::sin(angle) * (c - centre_col);
                mask[static_cast<size_t>(c) * rows + row] = std::fabs(across) <= half_width ? 1 : 0;
            }
        }
    } else if (style == 5) {
        std::fill(mask.begin(), mask.end(), 0);
    }
    return mask;
}

// A seed count that gives fragment limits from 0 up to most of the scene.
int32_t random_seed_count(Random& r, const Scene& scene) {
    const int64_t inside = scene.mask.empty() ? static_cast<int64_t>(scene.rows) * scene.cols
                                              : std::count(scene.mask.begin(), scene.mask.end(), 1);
    switch (pick(r, 0, 3)) {
        case 0:
            return pick(r, 1, 3);
        case 1:
            return static_cast<int32_t>(std::max<int64_t>(1, inside / pick(r, 4, 12)));
        case 2:
            return static_cast<int32_t>(std::max<int64_t>(1, inside / pick(r, 12, 60)));
        default:
            return pick(r, 1, std::max(1, static_cast<int32_t>(inside)));
    }
}

Scene random_scene(Random& r) {
    Scene scene;
    const int shape = pick(r, 0, 7);
    scene.rows = shape == 0 ? 1 : pick(r, 1, 28);
    scene.cols = shape == 1 ? 1 : pick(r, 1, 28);
    scene.cluster = random_clusters(r, scene.rows, scene.cols);
    scene.mask = random_mask(r, scene.rows, scene.cols);
    if (!scene.mask.empty()) {
        // Pixels outside the mask hold any value: the clustering leaves -1
        // there, the pass must not read them.
        for (size_t p = 0; p < scene.mask.size(); ++p) {
            if (scene.mask[p] == 0) scene.cluster[p] = pick(r, -1, 2);
        }
    }
    scene.n = random_seed_count(r, scene);
    return scene;
}

std::string describe(const Scene& scene, const Cuts& row_cuts, const Cuts& col_cuts) {
    std::string text = std::to_string(scene.rows) + " x " + std::to_string(scene.cols) +
                       (scene.mask.empty() ? "" : " masked") + ", n " + std::to_string(scene.n) + ", row cuts";
    for (int32_t c : row_cuts) text += " " + std::to_string(c);
    text += ", col cuts";
    for (int32_t c : col_cuts) text += " " + std::to_string(c);
    return text;
}

TEST(TilePieces, RandomTilingsGiveTheWholePass) {
    Random r{20281};
    int tilings = 0;
    int with_fragments_merged = 0;
    for (int scene_index = 0; scene_index < 400; ++scene_index) {
        const Scene scene = random_scene(r);
        const PassResult whole = whole_pass(scene);
        int64_t segments = 0;
        for (int tiling = 0; tiling < 3; ++tiling) {
            const Cuts row_cuts = random_cuts(r, scene.rows);
            const Cuts col_cuts = random_cuts(r, scene.cols);
            const PassResult tiled = tiled_pass(scene, row_cuts, col_cuts, &r);
            ASSERT_EQ(tiled.labels, whole.labels) << describe(scene, row_cuts, col_cuts);
            ASSERT_EQ(tiled.L, whole.L) << describe(scene, row_cuts, col_cuts);
            ++tilings;
            if (tiling == 0) {
                const MergeResult m = merge(tile_tables(scene, row_cuts, col_cuts), scene);
                segments = m.merge.segments;
            }
        }
        if (segments > whole.L) ++with_fragments_merged;
    }
    EXPECT_EQ(tilings, 1200);
    // The maps exercise the fragment rule, not only the numbering.
    EXPECT_GT(with_fragments_merged, 100);
}

TEST(TilePieces, TablesDescribeTheirPieces) {
    Random r{2828};
    for (int scene_index = 0; scene_index < 150; ++scene_index) {
        const Scene scene = random_scene(r);
        for (const TileTable& t : tile_tables(scene, random_cuts(r, scene.rows), random_cuts(r, scene.cols))) {
            check_table(t);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The whole-map pass in row order (what the Python tests compare with) is
// the engine's pass on the same map in its own layout.
TEST(TilePieces, WholeMapPassInRowOrder) {
    Random r{99};
    for (int scene_index = 0; scene_index < 60; ++scene_index) {
        const Scene scene = random_scene(r);
        const PassResult whole = whole_pass(scene);
        const size_t N = scene.cluster.size();
        std::vector<int64_t> cluster(N);
        std::vector<uint8_t> mask(scene.mask.empty() ? 0 : N);
        for (int32_t row = 0; row < scene.rows; ++row) {
            for (int32_t col = 0; col < scene.cols; ++col) {
                const size_t p = static_cast<size_t>(col) * scene.rows + row;
                cluster[static_cast<size_t>(row) * scene.cols + col] = scene.cluster[p];
                if (!mask.empty()) mask[static_cast<size_t>(row) * scene.cols + col] = scene.mask[p];
            }
        }
        std::vector<int64_t> labels(N, 99);
        int64_t L = -1;
        tavlin::Workspace workspace(standard_allocator());
        ASSERT_EQ(tavlin::whole_map_connectivity(cluster.data(), mask.empty() ? nullptr : mask.data(), scene.rows,
                                                 scene.cols, scene.n, labels.data(), L, workspace),
                  nullptr);
        for (int32_t row = 0; row < scene.rows; ++row) {
            for (int32_t col = 0; col < scene.cols; ++col) {
                ASSERT_EQ(labels[static_cast<size_t>(row) * scene.cols + col],
                          whole.labels[static_cast<size_t>(col) * scene.rows + row]);
            }
        }
        EXPECT_EQ(L, whole.L);
    }
    // Maps it cannot pass.
    const std::vector<int64_t> wide = {0, int64_t(1) << 31};
    std::vector<int64_t> labels(2);
    int64_t L = 0;
    tavlin::Workspace workspace(standard_allocator());
    EXPECT_NE(tavlin::whole_map_connectivity(wide.data(), nullptr, 1, 2, 1, labels.data(), L, workspace), nullptr);
    const std::vector<int64_t> zeros = {0, 0};
    EXPECT_NE(tavlin::whole_map_connectivity(zeros.data(), nullptr, 1, 2, 0, labels.data(), L, workspace), nullptr);
    EXPECT_NE(tavlin::whole_map_connectivity(zeros.data(), nullptr, int64_t(1) << 16, int64_t(1) << 15, 1,
                                             labels.data(), L, workspace),
              nullptr);
}

// A scene of 2^32 pixels in 16 x 16 tiles of one piece each, the piece's
// label its col band's: 16 segments of 2^28 pixels. The fragment limit
// ((2^32 / n) >> 2) takes 64 bits: n = 4 makes every segment a fragment
// (one label), n = 5 none (a label a col band).
TEST(TilePieces, FragmentLimitOfMoreThan2To31PixelsInside) {
    const int64_t side = int64_t(1) << 16;
    const int64_t tile_side = int64_t(1) << 12;
    const int64_t bands = side / tile_side;
    const std::vector<int32_t> edge(static_cast<size_t>(tile_side), 0);
    const int32_t own_piece[4] = {0, 0, 0, 0};
    std::vector<int64_t> first(static_cast<size_t>(bands * bands)), size(first.size(), tile_side * tile_side),
        label(first.size());
    std::vector<tavlin::TilePiecesView> views;
    for (int64_t i = 0; i < bands; ++i) {
        for (int64_t j = 0; j < bands; ++j) {
            const size_t t = static_cast<size_t>(i * bands + j);
            tavlin::TilePiecesView v;
            v.core.scene_rows = side;
            v.core.scene_cols = side;
            v.core.row0 = i * tile_side;
            v.core.col0 = j * tile_side;
            v.core.rows = tile_side;
            v.core.cols = tile_side;
            first[t] = v.core.col0 * side + v.core.row0;
            label[t] = j;
            v.piece_count = 1;
            v.first = &first[t];
            v.size = &size[t];
            v.label = &label[t];
            v.neighbour_piece = own_piece;
            v.first_row = v.last_row = v.first_col = v.last_col = edge.data();
            views.push_back(v);
        }
    }
    for (const int64_t n : {int64_t(4), int64_t(5)}) {
        std::vector<int64_t> final_labels(views.size(), -9);
        tavlin::Workspace workspace(standard_allocator());
        const tavlin::PieceMerge m = tavlin::merge_tile_pieces(views.data(), static_cast<int64_t>(views.size()), side,
                                                               side, n, final_labels.data(), workspace);
        ASSERT_EQ(m.error, nullptr) << m.error;
        EXPECT_EQ(m.inside, side * side);
        EXPECT_EQ(m.segments, bands);
        EXPECT_EQ(m.label_count, n == 4 ? 1 : bands) << "n " << n;
        for (size_t t = 0; t < views.size(); ++t) EXPECT_EQ(final_labels[t], n == 4 ? 0 : label[t]) << t;
    }
}

// Maps drawn by hand (rows top to bottom, cols left to right; '.' outside the
// mask, '-' never claimed, digits cluster labels) with cuts placed where the
// rule at stake crosses them.
struct DrawnCase {
    const char* name;
    std::vector<std::string> map;
    int32_t n;
    Cuts row_cuts, col_cuts;
};

void PrintTo(const DrawnCase& c, std::ostream* os) { *os << c.name; }

Scene drawn_scene(const DrawnCase& c) {
    Scene scene;
    scene.rows = static_cast<int32_t>(c.map.size());
    scene.cols = static_cast<int32_t>(c.map[0].size());
    scene.n = c.n;
    bool masked = false;
    for (const std::string& line : c.map) masked = masked || line.find('.') != std::string::npos;
    scene.cluster.resize(static_cast<size_t>(scene.rows) * scene.cols);
    if (masked) scene.mask.resize(scene.cluster.size());
    for (int32_t row = 0; row < scene.rows; ++row) {
        for (int32_t col = 0; col < scene.cols; ++col) {
            const char ch = c.map[row][col];
            const size_t p = static_cast<size_t>(col) * scene.rows + row;
            scene.cluster[p] = ch == '.' || ch == '-' ? -1 : ch - '0';
            if (masked) scene.mask[p] = ch == '.' ? 0 : 1;
        }
    }
    return scene;
}

class DrawnTilings : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(DrawnTilings, MergedLabelsEqualTheWholePass) {
    const DrawnCase& c = GetParam();
    const Scene scene = drawn_scene(c);
    const PassResult whole = whole_pass(scene);
    const PassResult tiled = tiled_pass(scene, c.row_cuts, c.col_cuts);
    EXPECT_EQ(tiled.labels, whole.labels);
    EXPECT_EQ(tiled.L, whole.L);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, DrawnTilings,
    ::testing::Values(
        // The 0s form one U whose arms lie in different tiles and meet only in
        // a third; the 1 inside is a fragment whose first pixel's neighbours
        // all lie across cuts.
        DrawnCase{"UJoinedThroughThirdTile", {"0220", "0120", "0000"}, 2, {0, 2, 3}, {0, 2, 4}},
        // One segment snaking through tiles one pixel wide: its first pixel
        // comes after pieces of it in other tiles are numbered there.
        DrawnCase{"SnakeThroughOnePixelTiles",
                  {"1111", "0001", "1111", "1000", "1111"},
                  2,
                  {0, 1, 2, 3, 4, 5},
                  {0, 1, 2, 3, 4}},
        // A never-claimed region across a cut forms a segment of its own.
        DrawnCase{"UnclaimedRegionAcrossCut", {"00--11", "00--11", "00--11"}, 2, {0, 3}, {0, 3, 6}},
        // A fragment beside masked pixels with no neighbour before it stays
        // a segment; one whose only earlier neighbour lies across a cut
        // joins it.
        DrawnCase{"MaskedIsolatedFragments", {"..0000", ".1.000", "..0000", "2.0000"}, 1, {0, 2, 4}, {0, 1, 3, 6}},
        // Every segment a fragment: one label.
        DrawnCase{"AllFragments", {"0101", "1010"}, 1, {0, 1, 2}, {0, 1, 2, 3, 4}},
        // No pixel inside: no piece, no label.
        DrawnCase{"NothingInside", {"...", "..."}, 1, {0, 1, 2}, {0, 3}},
        // The running adjacent label: a fragment whose first pixel has no
        // neighbour before it (pixel (0, 0)) takes the initial label 0.
        DrawnCase{"FirstSegmentFragment", {"1000", "0000", "0000"}, 1, {0, 1, 3}, {0, 2, 4}}),
    [](const ::testing::TestParamInfo<DrawnCase>& info) { return std::string(info.param.name); });

// Tables a merge must refuse, each spoilt one way from a good 3 x 4 tiling.
struct SpoiltCase {
    const char* name;
    void (*spoil)(std::vector<TileTable>& tables, Scene& scene);
    const char* message;  // a part of the refusal's text
};

void PrintTo(const SpoiltCase& c, std::ostream* os) { *os << c.name; }

class SpoiltTables : public ::testing::TestWithParam<SpoiltCase> {};

TEST_P(SpoiltTables, AreRefused) {
    Random r{7};
    Scene scene;
    scene.rows = 6;
    scene.cols = 8;
    scene.cluster = random_clusters(r, scene.rows, scene.cols);
    scene.n = 3;
    std::vector<TileTable> tables = tile_tables(scene, {0, 2, 6}, {0, 3, 5, 8});
    ASSERT_EQ(merge(tables, scene).merge.error, nullptr);
    GetParam().spoil(tables, scene);
    const char* error = merge(tables, scene).merge.error;
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiltTables,
    ::testing::Values(
        SpoiltCase{"MissingTile", [](std::vector<TileTable>& t, Scene&) { t.pop_back(); }, "each cell one tile"},
        SpoiltCase{"TileTwice", [](std::vector<TileTable>& t, Scene&) { t[1] = t[0]; }, "each cell one tile"},
        SpoiltCase{"CoreBeyondItsBand",
                   [](std::vector<TileTable>& t, Scene&) {
                       t[0].core.rows += 1;
                       t[0].last_col.push_back(-1);
                       t[0].first_col.push_back(-1);
                   },
                   "form a grid"},
        SpoiltCase{"CoreOutsideScene", [](std::vector<TileTable>& t, Scene&) { t.back().core.col0 += 1; },
                   "inside its scene"},
        SpoiltCase{"OtherScene", [](std::vector<TileTable>& t, Scene&) { t[2].core.scene_rows += 1; },
                   "scene of the merge"},
        SpoiltCase{"EdgePieceOutOfRange",
                   [](std::vector<TileTable>& t, Scene&) { t[3].last_row[0] = t[3].piece_count; },
                   "edge is out of range"},
        SpoiltCase{"NeighbourPieceOutOfRange",
                   [](std::vector<TileTable>& t, Scene&) {
                       // piece 0's right neighbour (row + 1) lies in its core
                       t[1].neighbour_piece[2] = -2;
                   },
                   "neighbour's piece"},
        SpoiltCase{"FirstPixelOutsideCore", [](std::vector<TileTable>& t, Scene&) { t[4].first[0] = 0; },
                   "outside its core"},
        SpoiltCase{"PiecesOutOfOrder",
                   [](std::vector<TileTable>& t, Scene&) { std::swap(t[3].first[0], t[3].first[1]); }, "raster order"},
        SpoiltCase{"SizeZero", [](std::vector<TileTable>& t, Scene&) { t[5].size[0] = 0; }, "size must be"},
        SpoiltCase{"TooManyPixels",
                   [](std::vector<TileTable>& t, Scene&) {
                       for (int64_t& s : t[5].size) s = t[5].core.rows * t[5].core.cols;
                   },
                   "more pixels than the scene"},
        SpoiltCase{"NoSeed", [](std::vector<TileTable>&, Scene& s) { s.n = 0; }, "seed count"}),
    [](const ::testing::TestParamInfo<SpoiltCase>& info) { return std::string(info.param.name); });

TEST(TilePieces, CoreErrors) {
    struct CoreCase {
        const char* name;
        tavlin::TileCore core;
        bool usable;
    };
    auto core = [](int64_t R, int64_t C, int64_t r0, int64_t c0, int64_t rows, int64_t cols) {
        tavlin::TileCore k;
        k.scene_rows = R;
        k.scene_cols = C;
        k.row0 = r0;
        k.col0 = c0;
        k.rows = rows;
        k.cols = cols;
        return k;
    };
    const CoreCase cases[] = {
        {"WholeScene", core(5, 7, 0, 0, 5, 7), true},
        {"LastPixel", core(5, 7, 4, 6, 1, 1), true},
        {"EmptyRows", core(5, 7, 0, 0, 0, 7), false},
        {"PastLastRow", core(5, 7, 1, 0, 5, 7), false},
        {"PastLastCol", core(5, 7, 0, 3, 5, 5), false},
        {"NegativeStart", core(5, 7, -1, 0, 2, 2), false},
        {"ExtentOverflow", core(5, 7, 2, 0, INT64_MAX, 1), false},
        // 2^31 pixels: more than piece numbers of 32 bits count.
        {"CoreOf2To31Pixels", core(int64_t(1) << 16, int64_t(1) << 15, 0, 0, int64_t(1) << 16, int64_t(1) << 15),
         false},
        {"SceneBeyond64Bits", core(int64_t(1) << 40, int64_t(1) << 40, 0, 0, 1, 1), false},
        // A scene beyond 2^31 pixels with a core of fewer.
        {"LargeScene", core(int64_t(1) << 20, int64_t(1) << 20, 1000, 5000, 4096, 4096), true},
    };
    for (const CoreCase& c : cases) {
        EXPECT_EQ(tavlin::tile_core_error(c.core) == nullptr, c.usable) << c.name;
    }
}

// A core at the last rows of a scene beyond 2^31 pixels: first pixels and
// neighbours take 64-bit raster indices, and row + 1 of the last row lies
// outside the scene.
TEST(TilePieces, RasterIndicesOfALargeScene) {
    // The core's 2 x 3 cluster map in row order: 5 6 5 / 7 5 5.
    const std::vector<int64_t> cluster = {5, 6, 5, 7, 5, 5};
    tavlin::TileCore core;
    core.scene_rows = int64_t(1) << 33;
    core.scene_cols = int64_t(1) << 20;
    core.row0 = core.scene_rows - 2;
    core.col0 = 12345;
    core.rows = 2;
    core.cols = 3;
    ASSERT_EQ(tavlin::tile_core_error(core), nullptr);
    std::vector<int32_t> piece(6);
    tavlin::Workspace workspace(standard_allocator());
    tavlin::TilePieces pieces;
    tavlin::tile_pieces(cluster.data(), nullptr, core, piece.data(), workspace, pieces);
    // Raster order: (0, 0) the 5, (1, 0) the 7, (0, 1) the 6, (1, 1) the other
    // 5s.
    EXPECT_EQ(piece, (std::vector<int32_t>{0, 2, 3, 1, 3, 3}));
    ASSERT_EQ(pieces.piece_count, 4);
    const int64_t R = core.scene_rows;
    const int64_t col0 = core.col0 * R;
    const std::vector<int64_t> first(pieces.first, pieces.first + 4);
    EXPECT_EQ(first, (std::vector<int64_t>{col0 + R - 2, col0 + R - 1, col0 + 2 * R - 2, col0 + 2 * R - 1}));
    const std::vector<int64_t> size(pieces.size, pieces.size + 4);
    EXPECT_EQ(size, (std::vector<int64_t>{1, 1, 1, 3}));
    const std::vector<int64_t> label(pieces.label, pieces.label + 4);
    EXPECT_EQ(label, (std::vector<int64_t>{5, 7, 6, 5}));
    const int64_t p = first[1];
    const std::vector<int64_t> neighbour(pieces.neighbour + 4, pieces.neighbour + 8);
    EXPECT_EQ(neighbour, (std::vector<int64_t>{p - 1, p - R, -1, p + R}));
    const std::vector<int32_t> owner(pieces.neighbour_piece + 4, pieces.neighbour_piece + 8);
    EXPECT_EQ(owner, (std::vector<int32_t>{0, tavlin::outside_core, tavlin::no_piece, 3}));
}

}  // namespace
