// The scene's plan and the window call (tavlin/tiles.h): a scene cut into
// tiles, each clustered in its window of core and halo, gives the whole
// scene's cluster labels and seeds bit for bit, for every kind, with and
// without a mask, normalised or not; a window short of the halo shows a
// seam; a drift cap too small is caught and a larger one is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/clustering/seed_grid.h"
#include "engine/clustering/cluster_pixels.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "random_cases.h"
#include "reference/cluster_pixels_reference.h"
#include "tavlin/segment.h"
#include "tavlin/tiles.h"

namespace {

// The slow builds (sanitizers; emulators, which set TAVLIN_QUICK_TESTS) run
// half the tiling cases.
bool quick_run() {
#ifdef TAVLIN_SANITIZED_BUILD
    return true;
#else
    const char* quick = std::getenv("TAVLIN_QUICK_TESTS");
    return quick != nullptr && quick[0] != '\0' && std::string(quick) != "0";
#endif
}

// A rows x cols x bands scene in C order, (r, c, b) at (r * cols + c) *
// bands + b, as single values: blocks of 4 to 8 pixels of one spectrum with
// a little noise over a square of the scene (the noise lets the seeds move
// further than the blocks do; noise of `noise` everywhere else), and
// optionally a mask, a rotated swath across it.
struct Scene {
    int32_t rows = 0, cols = 0, bands = 0;
    std::vector<float> values;
    std::vector<uint8_t> mask;  // (r, c) at r * cols + c; empty: none
};

Scene make_scene(int32_t rows, int32_t cols, int32_t bands, uint64_t seed, bool masked, double noise = 0.0) {
    Scene s;
    s.rows = rows;
    s.cols = cols;
    s.bands = bands;
    Random random{seed};
    const int32_t block = pick(random, 4, 8);
    const int32_t block_rows = rows / block + 1, block_cols = cols / block + 1;
    std::vector<double> spectra(static_cast<size_t>(block_rows) * block_cols * bands);
    for (double& v : spectra) v = 0.05 + unit(random);
    s.values.resize(static_cast<size_t>(rows) * cols * bands);
    const int32_t noisy_row = pick(random, 0, rows - 25), noisy_col = pick(random, 0, cols - 25);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const bool noisy = (r >= noisy_row && r < noisy_row + 25 && c >= noisy_col && c < noisy_col + 25);
            for (int32_t b = 0; b < bands; ++b) {
                const double base = spectra[(static_cast<size_t>(r / block) * block_cols + c / block) * bands + b];
                const double amplitude = noisy ? 0.01 : noise;
                const double shift = amplitude * (unit(random) - 0.5);
                s.values[(static_cast<size_t>(r) * cols + c) * bands + b] = static_cast<float>(base + shift);
            }
        }
    }
    if (masked) {
        s.mask.resize(static_cast<size_t>(rows) * cols);
        const double angle = 0.3 + unit(random);
        const double width = 0.3 * std::min(rows, cols);
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c) {
                const double across = (r - 0.5 * rows) * std::cos(angle) - (c - 0.5 * cols) * std::sin(angle);
                s.mask[static_cast<size_t>(r) * cols + c] = std::fabs(across) < width ? 1 : 0;
            }
        }
    }
    return s;
}

// A scene's values as one class holds them: element (r, c, b) at r *
// row_stride + c * col_stride + b * band_stride elements of `size` bytes
// from data.
struct SceneValues {
    const void* data = nullptr;
    tavlin::ElementType type = tavlin::element_single;
    int32_t size = 4;
    int64_t row_stride = 0, col_stride = 0, band_stride = 0;
};

// The scene's own single values, in C order.
SceneValues single_values(const Scene& s) {
    return SceneValues{s.values.data(), tavlin::element_single, 4, static_cast<int64_t>(s.cols) * s.bands, s.bands, 1};
}

// The part of the values from (row0, col0) of rows x cols pixels, read in
// place.
tavlin::Cube values_part(const Scene& s, const SceneValues& v, int64_t row0, int64_t col0, int32_t rows,
                         int32_t cols) {
    tavlin::Cube cube;
    cube.data = static_cast<const char*>(v.data) + (row0 * v.row_stride + col0 * v.col_stride) * v.size;
    cube.type = v.type;
    cube.rows = rows;
    cube.cols = cols;
    cube.bands = s.bands;
    cube.row_stride = v.row_stride;
    cube.col_stride = v.col_stride;
    cube.band_stride = v.band_stride;
    // Every layout of the scene's values holds rows x cols x bands elements.
    cube.length = static_cast<int64_t>(s.values.size()) - (row0 * v.row_stride + col0 * v.col_stride);
    return cube;
}

tavlin::Cube scene_part(const Scene& s, int64_t row0, int64_t col0, int32_t rows, int32_t cols) {
    return values_part(s, single_values(s), row0, col0, rows, cols);
}

// The scene's values in another class (scaled into its range, the signed
// ones partly negative, so that the divergences' floor raises some; the
// logical class above a threshold), pixel after pixel or band plane after
// band plane.
struct TypedScene {
    std::vector<uint8_t> bytes;
    SceneValues values;
};

template <typename T>
void fill_typed(const Scene& s, double factor, double offset, bool band_planes, TypedScene& out) {
    const int64_t pixels = static_cast<int64_t>(s.rows) * s.cols;
    out.bytes.resize(static_cast<size_t>(pixels * s.bands) * sizeof(T));
    T* data = reinterpret_cast<T*>(out.bytes.data());
    SceneValues& v = out.values;
    v.data = data;
    v.size = sizeof(T);
    v.row_stride = band_planes ? s.cols : static_cast<int64_t>(s.cols) * s.bands;
    v.col_stride = band_planes ? 1 : s.bands;
    v.band_stride = band_planes ? pixels : 1;
    for (int64_t r = 0; r < s.rows; ++r) {
        for (int64_t c = 0; c < s.cols; ++c) {
            for (int64_t b = 0; b < s.bands; ++b) {
                const double value = s.values[static_cast<size_t>((r * s.cols + c) * s.bands + b)];
                const double typed = factor == 0.0 ? (value > 0.6 ? 1.0 : 0.0) : std::round(value * factor) + offset;
                data[r * v.row_stride + c * v.col_stride + b * v.band_stride] =
                    static_cast<T>(std::is_floating_point<T>::value ? value * factor + offset : typed);
            }
        }
    }
}

TypedScene typed_scene(const Scene& s, tavlin::ElementType type, bool band_planes) {
    TypedScene t;
    t.values.type = type;
    switch (type) {
    case tavlin::element_double: fill_typed<double>(s, 1.5, -0.3, band_planes, t); break;
    case tavlin::element_single: fill_typed<float>(s, 1.5, -0.3, band_planes, t); break;
    case tavlin::element_int8: fill_typed<int8_t>(s, 100.0, -30.0, band_planes, t); break;
    case tavlin::element_uint8: fill_typed<uint8_t>(s, 200.0, 0.0, band_planes, t); break;
    case tavlin::element_int16: fill_typed<int16_t>(s, 20000.0, -5000.0, band_planes, t); break;
    case tavlin::element_uint16: fill_typed<uint16_t>(s, 50000.0, 0.0, band_planes, t); break;
    case tavlin::element_int32: fill_typed<int32_t>(s, 1e6, -2e5, band_planes, t); break;
    case tavlin::element_uint32: fill_typed<uint32_t>(s, 3e9, 0.0, band_planes, t); break;
    case tavlin::element_int64: fill_typed<int64_t>(s, 1e12, -2e11, band_planes, t); break;
    case tavlin::element_uint64: fill_typed<uint64_t>(s, 1e12, 0.0, band_planes, t); break;
    case tavlin::element_logical: fill_typed<uint8_t>(s, 0.0, 0.0, band_planes, t); break;
    }
    return t;
}

tavlin::PixelMask mask_part(const Scene& s, int64_t row0, int64_t col0) {
    tavlin::PixelMask mask;
    if (s.mask.empty()) return mask;
    mask.data = s.mask.data() + row0 * s.cols + col0;
    mask.row_stride = s.cols;
    mask.col_stride = 1;
    mask.length = static_cast<int64_t>(s.mask.size()) - (row0 * s.cols + col0);
    return mask;
}

struct Settings {
    int32_t kind;
    bool normalize;
    int64_t count;
};

// The whole-scene call with the connectivity pass off, its labels (grid
// numbers of the seeds, -1 unclaimed) and its seeds by grid number.
struct Whole {
    tavlin::Segmentation result;
    tavlin::ScenePlan plan;
    std::vector<int64_t> cluster;  // (r, c) at r * cols + c
    std::vector<int64_t> kept;     // grid numbers of the seeds inside the mask, in order
    std::vector<double> seed_rows, seed_cols;
};

Whole whole_scene(const Scene& s, const Settings& settings, const SceneValues* values = nullptr) {
    Whole w;
    tavlin::SegmentOptions options;
    options.count = settings.count;
    options.kind = settings.kind;
    options.normalize = settings.normalize;
    options.connectivity = false;
    options.mask = mask_part(s, 0, 0);
    std::vector<int64_t> labels(static_cast<size_t>(s.rows) * s.cols);
    tavlin::LabelTarget target;
    target.data = labels.data();
    target.type = tavlin::element_int64;
    target.row_stride = s.cols;
    target.col_stride = 1;
    target.length = static_cast<int64_t>(labels.size());
    tavlin::Workspace workspace(tavlin::standard_allocator());
    const tavlin::Cube cube =
        values != nullptr ? values_part(s, *values, 0, 0, s.rows, s.cols) : scene_part(s, 0, 0, s.rows, s.cols);
    tavlin::segment_cube(cube, options, target, workspace, w.result);
    EXPECT_EQ(w.result.status, tavlin::status_ok) << w.result.message;

    tavlin::ScenePlanRequest request;
    request.rows = s.rows;
    request.cols = s.cols;
    request.bands = s.bands;
    request.count = settings.count;
    request.kind = settings.kind;
    request.normalize = settings.normalize;
    request.largest = w.result.largest;
    request.inside = w.result.inside;
    EXPECT_EQ(tavlin::plan_scene(request, w.plan), tavlin::status_ok) << w.plan.message;
    for (int64_t i = 0; i < w.plan.grid_rows; ++i) {
        for (int64_t j = 0; j < w.plan.grid_columns; ++j) {
            const int64_t r = tavlin::grid_row_of(w.plan, j), c = tavlin::grid_col_of(w.plan, i);
            if (s.mask.empty() || s.mask[r * s.cols + c] != 0) w.kept.push_back(i * w.plan.grid_columns + j);
        }
    }
    EXPECT_EQ(static_cast<int64_t>(w.kept.size()), w.result.seed_count);
    w.cluster.resize(labels.size());
    for (size_t p = 0; p < labels.size(); ++p) w.cluster[p] = labels[p] == 0 ? -1 : w.kept[labels[p] - 1];
    w.seed_rows.assign(w.result.seed_rows, w.result.seed_rows + w.result.seed_count);
    w.seed_cols.assign(w.result.seed_cols, w.result.seed_cols + w.result.seed_count);
    return w;
}

// One tile's window call: the core's cluster labels and owned seeds.
struct Tile {
    int64_t row0, row1, col0, col1;
};

struct TileRun {
    tavlin::WindowSegmentation result;
    std::vector<int64_t> cluster;  // the core's, (r, c) at (r - row0) * core cols + (c - col0)
    std::vector<int64_t> seeds;
    std::vector<double> seed_rows, seed_cols;
    int64_t window_rows = 0, window_cols = 0;
};

TileRun run_tile(const Scene& s, const tavlin::ScenePlan& plan, const Tile& t, int32_t drift_cap, int64_t halo,
                 int32_t threads = 1, const SceneValues* values = nullptr) {
    TileRun run;
    const int64_t r0 = std::max<int64_t>(0, t.row0 - halo), r1 = std::min<int64_t>(s.rows, t.row1 + halo);
    const int64_t c0 = std::max<int64_t>(0, t.col0 - halo), c1 = std::min<int64_t>(s.cols, t.col1 + halo);
    run.window_rows = r1 - r0;
    run.window_cols = c1 - c0;
    tavlin::WindowRequest request;
    request.window = values_part(s, values != nullptr ? *values : single_values(s), r0, c0,
                                 static_cast<int32_t>(r1 - r0), static_cast<int32_t>(c1 - c0));
    request.mask = mask_part(s, r0, c0);
    request.origin_row = r0;
    request.origin_col = c0;
    request.core_row0 = t.row0;
    request.core_row1 = t.row1;
    request.core_col0 = t.col0;
    request.core_col1 = t.col1;
    request.drift_cap = drift_cap;
    request.threads = threads;
    const int64_t core_cols = t.col1 - t.col0;
    run.cluster.assign(static_cast<size_t>((t.row1 - t.row0) * core_cols), -2);
    tavlin::ClusterTarget target{run.cluster.data(), core_cols, 1, static_cast<int64_t>(run.cluster.size())};
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::segment_window(request, plan, target, workspace, run.result);
    EXPECT_EQ(run.result.status, tavlin::status_ok) << run.result.message;
    run.seeds.assign(run.result.owned_seeds, run.result.owned_seeds + run.result.owned_count);
    run.seed_rows.assign(run.result.owned_rows, run.result.owned_rows + run.result.owned_count);
    run.seed_cols.assign(run.result.owned_cols, run.result.owned_cols + run.result.owned_count);
    return run;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pixels of the core whose cluster label is not the whole scene's.
int64_t core_differences(const Scene& s, const Whole& w, const Tile& t, const TileRun& run) {
    int64_t differ = 0;
    const int64_t core_cols = t.col1 - t.col0;
    for (int64_t r = t.row0; r < t.row1; ++r) {
        for (int64_t c = t.col0; c < t.col1; ++c) {
            differ += run.cluster[(r - t.row0) * core_cols + (c - t.col0)] != w.cluster[r * s.cols + c];
        }
    }
    return differ;
}

// Whether the owned seeds are the whole scene's seeds of the core, in order
// and to the bit.
::testing::AssertionResult owned_seeds_match(const Whole& w, const Tile& t, const TileRun& run) {
    std::vector<size_t> expected;
    for (size_t k = 0; k < w.kept.size(); ++k) {
        const int64_t j = w.kept[k] % w.plan.grid_columns, i = w.kept[k] / w.plan.grid_columns;
        const int64_t r = tavlin::grid_row_of(w.plan, j), c = tavlin::grid_col_of(w.plan, i);
        if (r >= t.row0 && r < t.row1 && c >= t.col0 && c < t.col1) expected.push_back(k);
    }
    if (expected.size() != run.seeds.size()) {
        return ::testing::AssertionFailure() << run.seeds.size() << " owned seeds, " << expected.size() << " expected";
    }
    for (size_t e = 0; e < expected.size(); ++e) {
        const size_t k = expected[e];
        if (run.seeds[e] != w.kept[k] || !same_double(run.seed_rows[e], w.seed_rows[k]) ||
            !same_double(run.seed_cols[e], w.seed_cols[k])) {
            return ::testing::AssertionFailure() << "seed " << w.kept[k] << " differs: (" << run.seed_rows[e] << ", "
                                                 << run.seed_cols[e] << ") against (" << w.seed_rows[k] << ", "
                                                 << w.seed_cols[k] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Cuts 0 .. extent into 2 or 3 pieces at random places.
std::vector<int64_t> random_cuts(Random& random, int64_t extent) {
    std::vector<int64_t> cuts{0, extent};
    const int pieces = pick(random, 2, 3);
    while (static_cast<int>(cuts.size()) < pieces + 1) {
        const int64_t at = pick(random, 1, static_cast<int>(extent) - 1);
        if (std::find(cuts.begin(), cuts.end(), at) == cuts.end()) cuts.push_back(at);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

struct TilingCase {
    int32_t kind;
    bool masked;
    bool normalize;
};

// Every kind with and without a mask, and normalised and not.
const TilingCase tiling_cases[] = {
    {1, false, true}, {1, true, false}, {2, false, false}, {2, true, true},
    {3, false, true}, {3, true, false}, {4, false, false}, {4, true, true},
};

// Every tile of random tilings, its window run with a cap from S / 2 up,
// doubled until the check passes, gives the whole scene's core labels and
// owned seeds; the windows are smaller than the scene, and their edges cut
// through seeds' windows.
TEST(Tiles, TilingsGiveTheWholeScenesClustersAndSeeds) {
    Random random{2817};
    int64_t reruns = 0, short_of_scene = 0, tiles = 0;
    for (const TilingCase& c : tiling_cases) {
        // The quick runs keep cases 0, 3, 5 and 6: every kind, masked or not
        // and normalised or not.
        const int64_t index = &c - tiling_cases;
        if (quick_run() && index != 0 && index != 3 && index != 5 && index != 6) continue;
        const Scene s = make_scene(200, 170, 2, next_bits(random), c.masked);
        const Settings settings{c.kind, c.normalize, (c.masked ? 4500 : 7500) + pick(random, 0, 499)};
        const Whole w = whole_scene(s, settings);
        const int32_t S = w.plan.grid_step;
        ASSERT_GE(S, 2);
        ASSERT_FALSE(w.plan.fallback);
        for (int tiling = 0; tiling < 1; ++tiling) {
            const std::vector<int64_t> row_cuts = random_cuts(random, s.rows), col_cuts = random_cuts(random, s.cols);
            for (size_t a = 0; a + 1 < row_cuts.size(); ++a) {
                for (size_t b = 0; b + 1 < col_cuts.size(); ++b) {
                    const Tile t{row_cuts[a], row_cuts[a + 1], col_cuts[b], col_cuts[b + 1]};
                    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.masked ? " masked" : "") +
                                 (c.normalize ? "" : " not normalised") + ", core rows " + std::to_string(t.row0) +
                                 ".." + std::to_string(t.row1) + " cols " + std::to_string(t.col0) + ".." +
                                 std::to_string(t.col1));
                    int32_t D = std::max(1, S / 2);
                    TileRun run = run_tile(s, w.plan, t, D, tavlin::tile_halo(S, D), 1 + tiles % 3);
                    while (!run.result.drift_ok) {
                        ASSERT_FALSE(run.result.window_short);
                        ASSERT_GE(run.result.failed_iteration, 1);
                        ASSERT_LT(D, 10 * S) << "the hard bound always passes";
                        D *= 2;
                        ++reruns;
                        run = run_tile(s, w.plan, t, D, tavlin::tile_halo(S, D), 1 + tiles % 3);
                    }
                    ++tiles;
                    short_of_scene += run.window_rows < s.rows || run.window_cols < s.cols;
                    EXPECT_EQ(core_differences(s, w, t, run), 0);
                    EXPECT_TRUE(owned_seeds_match(w, t, run));
                }
            }
        }
    }
    // Most windows are smaller than the scene, and some tiles needed a rerun.
    EXPECT_GE(3 * short_of_scene, 2 * tiles) << short_of_scene << " of " << tiles;
    EXPECT_GT(reruns, 0);
}

// Windows in every class the engine reads, pixel after pixel (read in place
// in their own class, or for the 64-bit and logical classes through the
// converting copy) and band plane after band plane (one copy in their own
// class), give the whole-scene call's core labels and owned seeds to the
// bit: the whole scene reads the doubles through the converting copy, the
// windows the same values through a reader.
TEST(Tiles, WindowsOfEveryClassGiveTheWholeScenes) {
    struct ClassCase {
        tavlin::ElementType type;
        int32_t kind;
        bool band_planes;
        bool masked;
    };
    const ClassCase cases[] = {
        {tavlin::element_double, 1, false, false}, {tavlin::element_double, 4, true, true},
        {tavlin::element_single, 3, false, true},  {tavlin::element_int8, 2, false, false},
        {tavlin::element_int8, 3, true, false},    {tavlin::element_uint8, 4, false, true},
        {tavlin::element_int16, 1, false, true},   {tavlin::element_int16, 4, true, false},
        {tavlin::element_uint16, 3, false, false}, {tavlin::element_int32, 4, false, false},
        {tavlin::element_uint32, 2, false, true},  {tavlin::element_int64, 3, false, false},
        {tavlin::element_uint64, 1, true, false},  {tavlin::element_logical, 2, false, true},
    };
    Random random{6203};
    int64_t short_of_scene = 0, tiles = 0;
    for (const ClassCase& c : cases) {
        const int64_t index = &c - cases;
        if (quick_run() && index % 2 == 1) continue;
        const Scene s = make_scene(200, 170, 3, next_bits(random), c.masked);
        const TypedScene typed = typed_scene(s, c.type, c.band_planes);
        const Settings settings{c.kind, true, (c.masked ? 4500 : 7500) + pick(random, 0, 499)};
        const Whole w = whole_scene(s, settings, &typed.values);
        const int32_t S = w.plan.grid_step;
        ASSERT_GE(S, 2);
        const std::vector<int64_t> row_cuts = random_cuts(random, s.rows), col_cuts = random_cuts(random, s.cols);
        for (size_t a = 0; a + 1 < row_cuts.size(); ++a) {
            for (size_t b = 0; b + 1 < col_cuts.size(); ++b) {
                const Tile t{row_cuts[a], row_cuts[a + 1], col_cuts[b], col_cuts[b + 1]};
                SCOPED_TRACE("class " + std::to_string(c.type) + ", kind " + std::to_string(c.kind) +
                             (c.band_planes ? " band planes" : "") + (c.masked ? " masked" : "") + ", core rows " +
                             std::to_string(t.row0) + ".." + std::to_string(t.row1) + " cols " +
                             std::to_string(t.col0) + ".." + std::to_string(t.col1));
                int32_t D = std::max(1, S / 2);
                TileRun run = run_tile(s, w.plan, t, D, tavlin::tile_halo(S, D), 1 + index % 3, &typed.values);
                while (!run.result.drift_ok) {
                    ASSERT_LT(D, 10 * S) << "the hard bound always passes";
                    D *= 2;
                    run = run_tile(s, w.plan, t, D, tavlin::tile_halo(S, D), 1 + index % 3, &typed.values);
                }
                ++tiles;
                short_of_scene += run.window_rows < s.rows || run.window_cols < s.cols;
                EXPECT_EQ(core_differences(s, w, t, run), 0);
                EXPECT_TRUE(owned_seeds_match(w, t, run));
            }
        }
    }
    EXPECT_GE(3 * short_of_scene, 2 * tiles) << short_of_scene << " of " << tiles;
}

// A halo of about S in place of the bound's: the window call notes the short
// window, and the core's labels differ from the whole scene's along its
// inner edges.
TEST(Tiles, AHaloOfAboutTheGridStepShowsASeam) {
    const Scene s = make_scene(200, 180, 3, 77, false, 1.0);
    const Whole w = whole_scene(s, Settings{1, true, 4000});
    const int32_t S = w.plan.grid_step;
    const Tile t{60, 140, 50, 130};
    const TileRun run = run_tile(s, w.plan, t, S, S + 1);
    EXPECT_TRUE(run.result.window_short);
    EXPECT_FALSE(run.result.drift_ok);
    EXPECT_GT(core_differences(s, w, t, run), 0);
    const TileRun full = run_tile(s, w.plan, t, 4 * S, tavlin::tile_halo(S, 4 * S));
    EXPECT_FALSE(full.result.window_short);
    EXPECT_EQ(core_differences(s, w, t, full), 0);
}

// A cap of 0 fails after the first iteration (the seeds leave their grid
// pixels at once), reports the drift it saw, and a larger cap is exact.
TEST(Tiles, ASmallDriftCapFailsAndALargerOneIsExact) {
    const Scene s = make_scene(260, 240, 4, 5, true, 0.05);
    const Whole w = whole_scene(s, Settings{3, true, 9000});
    const int32_t S = w.plan.grid_step;
    const Tile t{90, 170, 80, 160};
    const TileRun small = run_tile(s, w.plan, t, 0, tavlin::tile_halo(S, 0));
    EXPECT_FALSE(small.result.window_short);
    EXPECT_FALSE(small.result.drift_ok);
    EXPECT_EQ(small.result.failed_iteration, 1);
    EXPECT_GT(small.result.largest_drift, 0.0);
    const TileRun large = run_tile(s, w.plan, t, 10 * S, tavlin::tile_halo(S, 10 * S));
    EXPECT_TRUE(large.result.drift_ok);
    EXPECT_LE(large.result.largest_drift, 9.0 * S);
    EXPECT_EQ(core_differences(s, w, t, large), 0);
    EXPECT_TRUE(owned_seeds_match(w, t, large));
}

// The plan's grid is seed_grid's, and its values segment_cube's, over a
// table of shapes and counts (the whole-image fallback among them).
TEST(Tiles, ThePlanIsTheWholeScenesGrid) {
    struct Shape {
        int32_t rows, cols;
        int64_t count;
    };
    const Shape shapes[] = {{1, 1, 1}, {7, 3, 2}, {40, 30, 12}, {101, 57, 333}, {64, 64, 4096}, {5, 300, 7},
                            {300, 5, 60}, {9, 9, 1}, {2, 1000, 1}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", count " +
                     std::to_string(shape.count));
        tavlin::ScenePlanRequest request;
        request.rows = shape.rows;
        request.cols = shape.cols;
        request.bands = 2;
        request.count = shape.count;
        request.largest = 3.0;
        request.inside = static_cast<int64_t>(shape.rows) * shape.cols;
        tavlin::ScenePlan plan;
        ASSERT_EQ(tavlin::plan_scene(request, plan), tavlin::status_ok);
        const int32_t N = shape.rows * shape.cols;
        EXPECT_EQ(plan.grid_step, grid_step(N, static_cast<int32_t>(shape.count)));
        std::vector<int32_t> indices(N);
        int32_t n = 0;
        place_seeds(plan.grid_step, shape.rows, shape.cols, indices.data(), n);
        EXPECT_EQ(plan.fallback, n == 0);
        ASSERT_EQ(plan.grid_rows * plan.grid_columns, n);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(tavlin::grid_row_of(plan, k % plan.grid_columns), indices[k] % shape.rows);
            EXPECT_EQ(tavlin::grid_col_of(plan, k / plan.grid_columns), indices[k] / shape.rows);
        }
        EXPECT_EQ(plan.scale, 3.0);
    }
    // Values segment_cube would use: the count lowered to the pixels inside,
    // the kind's default weight, no scale without normalisation.
    const Scene s = make_scene(40, 30, 3, 9, true);
    const Whole w = whole_scene(s, Settings{4, false, 5000});
    EXPECT_EQ(w.plan.count_used, w.result.count_used);
    EXPECT_EQ(w.plan.weight, w.result.weight);
    EXPECT_EQ(w.plan.scale, w.result.scale);
    EXPECT_EQ(w.plan.count_used, w.result.inside);
}

// The halo's formula: 29 S + 2 (D_1 + ... + D_8) + D_9, D_j = min(D, j S);
// past 9 S the cap changes nothing.
TEST(Tiles, TheHaloFollowsTheReachOfTheWindows) {
    EXPECT_EQ(tavlin::tile_halo(4, 0), 116);
    EXPECT_EQ(tavlin::tile_halo(4, 4), 116 + 17 * 4);
    EXPECT_EQ(tavlin::tile_halo(4, 6), 116 + 2 * (4 + 7 * 6) + 6);
    EXPECT_EQ(tavlin::tile_halo(4, 36), 116 + 2 * 4 * 36 + 36);
    EXPECT_EQ(tavlin::tile_halo(4, 1000), tavlin::tile_halo(4, 36));
    EXPECT_EQ(tavlin::tile_halo(0, 3), -1);
    EXPECT_EQ(tavlin::tile_halo(3, -1), -1);
}

// A scene of more pixels than one call takes (60000 x 50000, 3 x 10^9):
// nothing but the windows is ever made. Two windows of different origins
// and halos around the same core, both passing the check, give the same
// core, whose pixels' scene indices (col * rows + row) lie past 2^31.
TEST(Tiles, AWindowOfASceneBeyondTheWholeSceneLimit) {
    const int64_t rows = 60000, cols = 50000;
    const int32_t bands = 2;
    tavlin::ScenePlanRequest request;
    request.rows = rows;
    request.cols = cols;
    request.bands = bands;
    request.count = 300000000;
    request.kind = 1;
    request.largest = 2.0;
    request.inside = rows * cols;
    tavlin::ScenePlan plan;
    ASSERT_EQ(tavlin::plan_scene(request, plan), tavlin::status_ok) << plan.message;
    const int32_t S = plan.grid_step;
    ASSERT_EQ(S, 3);
    ASSERT_GT(plan.grid_rows * plan.grid_columns, int64_t(1) << 28);
    // Blocks of 6 pixels, their spectra from the block's scene position.
    auto value = [](int64_t r, int64_t c, int32_t b) {
        Random random{static_cast<uint64_t>((r / 6) * 1000003 + (c / 6) * 7 + b)};
        next_bits(random);
        return static_cast<float>(0.5 + unit(random) + 0.001 * static_cast<double>((r * 5 + c * 3) % 7));
    };
    const Tile core{41000, 41060, 37000, 37050};
    ASSERT_GT(core.col0 * rows + core.row0, int64_t(1) << 31);
    std::vector<std::vector<int64_t>> clusters;
    std::vector<std::vector<double>> seeds;
    for (const int64_t extra : {int64_t(0), int64_t(37)}) {
        const int32_t D = 2 * S;
        const int64_t halo = tavlin::tile_halo(S, D) + extra;
        const int64_t r0 = core.row0 - halo, c0 = core.col0 - halo - extra / 2;
        const int32_t wr = static_cast<int32_t>(core.row1 - core.row0 + 2 * halo);
        const int32_t wc = static_cast<int32_t>(core.col1 - core.col0 + 2 * halo + extra);
        std::vector<float> window(static_cast<size_t>(wr) * wc * bands);
        for (int32_t r = 0; r < wr; ++r)
            for (int32_t c = 0; c < wc; ++c)
                for (int32_t b = 0; b < bands; ++b)
                    window[(static_cast<size_t>(r) * wc + c) * bands + b] = value(r0 + r, c0 + c, b);
        tavlin::WindowRequest w;
        w.window.data = window.data();
        w.window.type = tavlin::element_single;
        w.window.rows = wr;
        w.window.cols = wc;
        w.window.bands = bands;
        w.window.row_stride = static_cast<int64_t>(wc) * bands;
        w.window.col_stride = bands;
        w.window.band_stride = 1;
        w.window.length = static_cast<int64_t>(window.size());
        w.origin_row = r0;
        w.origin_col = c0;
        w.core_row0 = core.row0;
        w.core_row1 = core.row1;
        w.core_col0 = core.col0;
        w.core_col1 = core.col1;
        w.drift_cap = D;
        w.threads = 2;
        std::vector<int64_t> cluster(static_cast<size_t>(60 * 50));
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::WindowSegmentation result;
        ASSERT_EQ(tavlin::segment_window(w, plan, tavlin::ClusterTarget{cluster.data(), 50, 1, static_cast<int64_t>(cluster.size())}, workspace, result),
                  tavlin::status_ok)
            << result.message;
        ASSERT_TRUE(result.drift_ok);
        ASSERT_GT(result.owned_count, 0);
        EXPECT_GT(result.owned_seeds[0], int64_t(1) << 27);
        EXPECT_GE(*std::min_element(cluster.begin(), cluster.end()), 0);
        clusters.push_back(cluster);
        std::vector<double> positions;
        for (int64_t k = 0; k < result.owned_count; ++k) {
            positions.push_back(static_cast<double>(result.owned_seeds[k]));
            positions.push_back(result.owned_rows[k]);
            positions.push_back(result.owned_cols[k]);
        }
        seeds.push_back(positions);
    }
    EXPECT_EQ(clusters[0], clusters[1]);
    EXPECT_EQ(seeds[0], seeds[1]);
}

// The clustering loop with an origin against the reference loop: random
// images (ties, signed values, NaN and infinities among them) as windows
// of scenes at random origins, the seeds on the window's grid in scene
// coordinates; labels and seeds to the bit, at the portable level and the
// process's, on one thread and three.
TEST(Tiles, TheLoopWithAnOriginIsTheReferences) {
    Random random{4711};
    for (int c = 0; c < 24; ++c) {
        const Case problem_case = random_case(random, pick(random, 5, 40), pick(random, 5, 40));
        const int64_t x0 = pick(random, 0, 3) == 0 ? 0 : pick(random, 1, 1 << 20);
        const int64_t y0 = pick(random, 0, 3) == 0 ? 0 : pick(random, 1, 1 << 20);
        SCOPED_TRACE(problem_case.description + ", origin " + std::to_string(x0) + ", " + std::to_string(y0));
        const int32_t W = problem_case.W, H = problem_case.H, B = problem_case.B;
        const int32_t S = grid_step(W * H, problem_case.K);
        std::vector<int32_t> indices(static_cast<size_t>(W) * H);
        int32_t n = 0;
        place_seeds(S, W, H, indices.data(), n);
        struct Run {
            std::vector<int32_t> labels;
            std::vector<double> x, y, spectra;
        };
        auto run = [&](ClusteringLoop loop, int32_t threads, SimdLevel level) {
            Run out;
            out.labels.assign(static_cast<size_t>(W) * H, -1);
            out.x.resize(n);
            out.y.resize(n);
            out.spectra.resize(static_cast<size_t>(n) * B);
            init_seed_set(problem_case.image.data(), B, W, indices.data(), n, out.x.data(), out.y.data(),
                          out.spectra.data());
            for (int32_t k = 0; k < n; ++k) {
                out.x[k] += static_cast<double>(x0);
                out.y[k] += static_cast<double>(y0);
            }
            ClusteringProblem problem;
            problem.image = problem_case.image.data();
            problem.seed_spectra = out.spectra.data();
            problem.B = B;
            problem.seed_x = out.x.data();
            problem.seed_y = out.y.data();
            problem.W = W;
            problem.H = H;
            problem.n = n;
            problem.labels = out.labels.data();
            problem.S = S;
            problem.m = problem_case.m;
            problem.distance_kind = problem_case.kind;
            problem.x0 = x0;
            problem.y0 = y0;
            EngineOptions options;
            options.threads = threads;
            options.simd_level = call_simd_level(problem_case.kind, level);
            EXPECT_TRUE(loop(problem, options, tavlin::standard_allocator()));
            return out;
        };
        const Run expected = run(cluster_pixels_reference, 1, simd_portable);
        for (const SimdLevel level : {simd_portable, simd_best}) {
            for (const int32_t threads : {1, 3}) {
                const Run actual = run(cluster_pixels, threads, level);
                EXPECT_EQ(actual.labels, expected.labels) << "threads " << threads;
                EXPECT_TRUE(same_bits(actual.x, expected.x) && same_bits(actual.y, expected.y) &&
                            same_bits(actual.spectra, expected.spectra))
                    << "threads " << threads;
            }
        }
    }
}

// The scans of a partition of the scene, a no-data value and a mask among
// them, give segment_cube's largest magnitude and pixels inside.
TEST(Tiles, TheScansOfTheTilesGiveTheWholeScenes) {
    Scene s = make_scene(70, 55, 3, 12, true);
    for (int32_t c = 10; c < 20; ++c)
        for (int32_t b = 0; b < s.bands; ++b) s.values[(static_cast<size_t>(30) * s.cols + c) * s.bands + b] = -7.0f;
    s.values[(static_cast<size_t>(5) * s.cols + 50) * s.bands] = 1e6f;  // outside the swath: read by no scan
    ASSERT_EQ(s.mask[5 * s.cols + 50], 0);
    tavlin::SegmentOptions options;
    options.count = 100;
    options.mask = mask_part(s, 0, 0);
    options.has_nodata = true;
    options.nodata = -7.0;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::Segmentation whole;
    ASSERT_EQ(tavlin::segment_cube(scene_part(s, 0, 0, s.rows, s.cols), options, tavlin::LabelTarget(), workspace,
                                   whole),
              tavlin::status_ok);
    double largest = 0.0;
    int64_t inside = 0;
    for (const int64_t r0 : {0, 31}) {
        for (const int64_t c0 : {0, 12, 40}) {
            const int64_t r1 = r0 == 0 ? 31 : s.rows, c1 = c0 == 0 ? 12 : (c0 == 12 ? 40 : s.cols);
            tavlin::PartScan scan;
            ASSERT_EQ(tavlin::scan_part(scene_part(s, r0, c0, static_cast<int32_t>(r1 - r0),
                                                   static_cast<int32_t>(c1 - c0)),
                                        mask_part(s, r0, c0), true, -7.0, 1, workspace, scan),
                      tavlin::status_ok);
            EXPECT_TRUE(scan.finite);
            largest = std::max(largest, scan.largest);
            inside += scan.inside;
        }
    }
    EXPECT_EQ(largest, whole.largest);
    EXPECT_EQ(inside, whole.inside);
    EXPECT_LT(whole.inside, static_cast<int64_t>(std::count(s.mask.begin(), s.mask.end(), 1)));
}

// Requests the window call refuses before it allocates.
TEST(Tiles, BadRequestsAreRefused) {
    const Scene s = make_scene(60, 50, 2, 3, false);
    const Whole w = whole_scene(s, Settings{1, true, 300});
    std::vector<int64_t> out(100 * 100);
    const tavlin::ClusterTarget target{out.data(), 100, 1, static_cast<int64_t>(out.size())};
    struct Bad {
        const char* what;
        int64_t origin_row, origin_col, rows, cols, core_row0, core_row1, core_col0, core_col1;
        int32_t drift_cap;
    };
    const Bad cases[] = {
        {"window past the scene", 30, 0, 40, 50, 30, 40, 0, 10, 2},
        {"negative origin", -1, 0, 20, 20, 0, 10, 0, 10, 2},
        {"core outside the window", 0, 0, 20, 20, 10, 30, 0, 10, 2},
        {"empty core", 0, 0, 20, 20, 10, 10, 0, 10, 2},
        {"negative cap", 0, 0, 20, 20, 0, 10, 0, 10, -1},
    };
    for (const Bad& bad : cases) {
        tavlin::WindowRequest request;
        request.window = scene_part(s, std::max<int64_t>(0, bad.origin_row), bad.origin_col,
                                    static_cast<int32_t>(bad.rows), static_cast<int32_t>(bad.cols));
        request.origin_row = bad.origin_row;
        request.origin_col = bad.origin_col;
        request.core_row0 = bad.core_row0;
        request.core_row1 = bad.core_row1;
        request.core_col0 = bad.core_col0;
        request.core_col1 = bad.core_col1;
        request.drift_cap = bad.drift_cap;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::WindowSegmentation result;
        EXPECT_EQ(tavlin::segment_window(request, w.plan, target, workspace, result), tavlin::status_invalid_argument)
            << bad.what;
    }
    // A plan for another band count, and a window with a value above the
    // plan's largest.
    tavlin::WindowRequest request;
    request.window = scene_part(s, 0, 0, 20, 20);
    request.core_row1 = 10;
    request.core_col1 = 10;
    tavlin::ScenePlan other = w.plan;
    other.request.bands = 3;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::WindowSegmentation result;
    EXPECT_EQ(tavlin::segment_window(request, other, target, workspace, result), tavlin::status_invalid_argument);
    tavlin::ScenePlan smaller = w.plan;
    smaller.request.largest = 0.5 * w.plan.request.largest;
    EXPECT_EQ(tavlin::segment_window(request, smaller, target, workspace, result), tavlin::status_invalid_argument);
    const tavlin::ClusterTarget backwards{out.data() + 99, -1, 100};
    EXPECT_EQ(tavlin::segment_window(request, w.plan, backwards, workspace, result), tavlin::status_invalid_argument);
    EXPECT_EQ(tavlin::segment_window(request, w.plan, target, workspace, result), tavlin::status_ok) << result.message;
    tavlin::ScenePlanRequest plan_request = w.plan.request;
    plan_request.inside = plan_request.rows * plan_request.cols + 1;
    tavlin::ScenePlan refused;
    EXPECT_EQ(tavlin::plan_scene(plan_request, refused), tavlin::status_invalid_argument);
    // Values too small for the angle with normalisation off, as segment_cube
    // refuses them; the Euclidean distance takes them.
    tavlin::ScenePlanRequest tiny = w.plan.request;
    tiny.normalize = false;
    tiny.largest = 1e-200;
    tiny.kind = 2;
    EXPECT_EQ(tavlin::plan_scene(tiny, refused), tavlin::status_underflow);
    EXPECT_NE(std::string(refused.message).find("too small"), std::string::npos) << refused.message;
    tiny.kind = 1;
    EXPECT_EQ(tavlin::plan_scene(tiny, refused), tavlin::status_ok) << refused.message;
}

}  // namespace
