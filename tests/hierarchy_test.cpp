// The superpixel hierarchy (tavlin/hierarchy.h) against a straightforward
// one that finds each merge by looking at every pixel again: the same
// merges, costs, levels, parents and means to the bit on random scenes of
// every kind, with and without the shape term, masks and small-integer
// values (many exact ties); nesting; a merge checked by hand; one region;
// the counts refused; thread counts and layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/kinds/distance_measures.h"
#include "random_cases.h"
#include "tavlin/hierarchy.h"

namespace {

// Compares doubles by representation: a NaN equals a NaN with the same bits, which == would
// refuse, and 0.0 differs from -0.0, which == would accept.
uint64_t bits(double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A rows x cols x bands scene in band planes (row-major planes), with its
// labels row-major (0 outside).
struct Scene {
    // The cube holds band after band, rows * cols values each. With 3 rows and 4 columns, pixel 5
    // of band 1 is cube[1 * 12 + 5] = cube[17].
    int32_t rows = 0, cols = 0, bands = 0;
    std::vector<double> cube;
    std::vector<int32_t> labels;
    double at(int64_t p, int32_t b) const { return cube[static_cast<size_t>(b * static_cast<int64_t>(rows) * cols + p)]; }
};

// Describes the scene's own storage without copying it, so the Scene must outlive the returned
// Cube. Strides count elements, not bytes, and give the same order as Scene::at.
tavlin::Cube cube_of(const Scene& s) {
    tavlin::Cube c;
    c.data = s.cube.data();
    c.type = tavlin::element_double;
    c.rows = s.rows;
    c.cols = s.cols;
    c.bands = s.bands;
    c.row_stride = s.cols;
    c.col_stride = 1;
    c.band_stride = static_cast<int64_t>(s.rows) * s.cols;
    c.length = static_cast<int64_t>(s.cube.size());
    return c;
}

// Points at the scene's labels in the same way; a label changed in the scene afterwards is seen by
// the next call that uses the map.
tavlin::LabelMap map_of(const Scene& s) {
    tavlin::LabelMap m;
    m.data = s.labels.data();
    m.type = tavlin::element_int32;
    m.rows = s.rows;
    m.cols = s.cols;
    m.row_stride = s.cols;
    m.col_stride = 1;
    m.length = static_cast<int64_t>(s.labels.size());
    return m;
}

// Regions as Voronoi cells of random points (some labels left without a
// pixel), values of one of three styles, and, with a mask, a band of
// unlabelled pixels that cuts the scene in two.
Scene random_scene(Random& r, bool masked) {
    // All draws come from r in a fixed order, so a seed gives the same scenes on every run. Adding
    // or moving a draw changes every later scene of the test.
    Scene s;
    s.rows = pick(r, 6, 24);
    s.cols = pick(r, 6, 24);
    s.bands = pick(r, 1, 6);
    const int32_t points = pick(r, 2, 30);
    std::vector<int32_t> px, py;
    for (int32_t k = 0; k < points; ++k) {
        px.push_back(pick(r, 0, s.cols - 1));
        py.push_back(pick(r, 0, s.rows - 1));
    }
    const int style = pick(r, 0, 2);
    s.cube.resize(static_cast<size_t>(s.rows) * s.cols * s.bands);
    for (double& v : s.cube) {
        // Style 0 takes small whole numbers, so equal costs are common. Style 1 stays positive,
        // and style 2 falls below zero where unit(r) is under 0.25, which brings the low-value
        // floor into play.
        v = style == 0 ? static_cast<double>(pick(r, 1, 4)) : style == 1 ? 0.1 + unit(r) : 2.0 * unit(r) - 0.5;
    }
    // The cut column leaves at least one column on either side. Without a mask it is -1, which no
    // x equals, so nothing is cut.
    const int32_t cut = masked ? pick(r, 1, s.cols - 2) : -1;
    s.labels.assign(static_cast<size_t>(s.rows) * s.cols, 0);
    for (int32_t y = 0; y < s.rows; ++y) {
        for (int32_t x = 0; x < s.cols; ++x) {
            // Skipped pixels keep the 0 set above. The first three pixels of the top row are among
            // them, so a masked scene starts with unlabelled pixels.
            if (x == cut || (masked && y == 0 && x < 3)) continue;
            int32_t best = 0;
            int64_t nearest = INT64_MAX;
            for (int32_t k = 0; k < points; ++k) {
                const int64_t d = (px[k] - x) * (px[k] - x) + (py[k] - y) * (py[k] - y);
                // Strictly nearer, so the first of equally near points wins. A point drawn twice
                // therefore gets no pixels under its later index.
                if (d < nearest) {
                    nearest = d;
                    best = k;
                }
            }
            // Labels spread out where they fit, so that some are left
            // without a pixel.
            s.labels[static_cast<size_t>(y) * s.cols + x] = 2 * points <= s.rows * s.cols ? 1 + 2 * best : 1 + best;
        }
    }
    return s;
}

// The hierarchy found the slow way: regions as base-label sets, every
// merge chosen from every adjacent pair found again from the pixels.
struct Slow {
    // One entry per merge, in merge order, the three lists in step. Both regions are named by base
    // labels, whatever numbers the levels give them.
    std::vector<int32_t> kept, absorbed;
    std::vector<double> cost;
    std::vector<std::vector<int32_t>> labels;  // per level, row-major
    std::vector<std::vector<double>> mean;     // per level, band-major
};

// Takes the counts in turn and carries the regions on from one level to the next, so each level
// starts from the merges of the one before. After every merge the borders are counted again from
// the pixels, which is slow but leaves no running state to go stale.
Slow slow_hierarchy(const Scene& s, const std::vector<int64_t>& counts, const tavlin::HierarchyOptions& o) {
    const int64_t N = static_cast<int64_t>(s.rows) * s.cols;
    // Tables below have K + 1 entries and are indexed by the label itself; entry 0 stands for
    // unlabelled pixels and takes no part in merges.
    const int32_t K = *std::max_element(s.labels.begin(), s.labels.end());
    const int32_t B = s.bands;
    std::vector<int32_t> region(static_cast<size_t>(K) + 1);  // base label -> its region's label
    for (int32_t i = 0; i <= K; ++i) region[i] = i;
    std::vector<int64_t> n(K + 1, 0);
    std::vector<double> sum(static_cast<size_t>(K + 1) * B, 0.0);
    // The sums are taken in raster order. Floating-point addition rounds by order, so another
    // order could change the last bits and fail the exact comparison.
    for (int64_t p = 0; p < N; ++p) {
        const int32_t l = s.labels[p];
        if (l == 0) continue;
        ++n[l];
        for (int32_t b = 0; b < B; ++b) sum[static_cast<size_t>(l) * B + b] += s.at(p, b);
    }
    // The floor is set once, from the largest absolute mean of the base regions over all bands,
    // and is not renewed as regions merge. A largest mean of 40 gives a floor of 0.00004.
    double floor_value = 0.0;
    const bool floors = o.floor_low_values && (o.kind == 3 || o.kind == 4);
    for (int32_t l = 1; l <= K; ++l) {
        for (int32_t b = 0; b < B && n[l] > 0; ++b) {
            floor_value = std::max(floor_value, std::fabs(sum[static_cast<size_t>(l) * B + b] / static_cast<double>(n[l])));
        }
    }
    floor_value = 1e-6 * floor_value;
    // Means for the cost only: the floor is applied to this copy, never to the sums, so the means
    // reported per level stay unfloored. The region must have pixels, or the division is by zero.
    auto mean_of = [&](int32_t l) {
        std::vector<double> m(B);
        for (int32_t b = 0; b < B; ++b) {
            m[b] = sum[static_cast<size_t>(l) * B + b] / static_cast<double>(n[l]);
            if (floors && m[b] < floor_value) m[b] = floor_value;
        }
        return m;
    };
    // A pixel keeps its base label for good; only the region table changes. One lookup gives the
    // pixel's present region, or 0 outside.
    auto current = [&](int64_t p) { return s.labels[p] == 0 ? 0 : region[s.labels[p]]; };
    // Labels without a pixel are not counted, so the number of live regions can be well below K.
    int32_t live = 0;
    for (int32_t l = 1; l <= K; ++l) live += n[l] > 0 ? 1 : 0;

    Slow out;
    for (int64_t count : counts) {
        while (live > count) {
            // The key is always (smaller label, larger label), so both directions of a border add
            // to one entry, and the walk over the map meets pairs in label order, which settles
            // ties.
            std::map<std::pair<int32_t, int32_t>, int64_t> shared;
            std::vector<int64_t> perimeter(K + 1, 0);
            for (int32_t y = 0; y < s.rows; ++y) {
                for (int32_t x = 0; x < s.cols; ++x) {
                    const int32_t here = current(static_cast<int64_t>(y) * s.cols + x);
                    // Beyond the image a neighbour is -1, while an unlabelled one is 0. Both
                    // differ from any region, so both count as perimeter, but neither can be a
                    // merge partner.
                    const int32_t right = x + 1 < s.cols ? current(static_cast<int64_t>(y) * s.cols + x + 1) : -1;
                    const int32_t below = y + 1 < s.rows ? current(static_cast<int64_t>(y + 1) * s.cols + x) : -1;
                    const int32_t left = x > 0 ? current(static_cast<int64_t>(y) * s.cols + x - 1) : -1;
                    const int32_t above = y > 0 ? current(static_cast<int64_t>(y - 1) * s.cols + x) : -1;
                    if (here == 0) continue;
                    // All four sides count here, so a region of one pixel has perimeter 4.
                    for (int32_t other : {right, below, left, above}) perimeter[here] += other != here ? 1 : 0;
                    // Only right and below, so that each pixel side between two regions is counted
                    // once. With all four directions the shared length would double and the merged
                    // perimeter below would come out too small.
                    for (int32_t other : {right, below}) {
                        if (other > 0 && other != here) ++shared[{std::min(here, other), std::max(here, other)}];
                    }
                }
            }
            // The regions left do not touch, so the count cannot be reached. The level is still
            // recorded below, with more regions than asked for.
            if (shared.empty()) break;
            // A flag rather than an infinite starting key: if every cost were NaN, every key would
            // be infinite, none would be strictly smaller than the start, and no pair would be
            // chosen.
            bool any = false;
            double best_key = 0, best_cost = 0;
            int32_t ba = 0, bb = 0;
            for (const auto& pair : shared) {
                const int32_t a = pair.first.first, b = pair.first.second;
                // The size weight of Ward's cost: two regions of 6 pixels give 36 / 12 = 3. The
                // product is formed before the division, and that order matters for the last bits.
                const double w = (static_cast<double>(n[a]) * static_cast<double>(n[b])) / static_cast<double>(n[a] + n[b]);
                const std::vector<double> ma = mean_of(a), mb = mean_of(b);
                const double d = spectral_distance(o.kind, ma.data(), mb.data(), B);
                // Only kind 1 squares its distance; the other kinds' values are weighted as they
                // are.
                double c = o.kind == 1 ? w * (d * d) : w * d;
                if (o.shape > 0) {
                    // The shared border lies in both perimeters, so it is taken off twice: two
                    // single pixels side by side give 4 + 4 - 2 = 6. Against 4 * sqrt(2), about
                    // 5.66, the ratio is 1.06, and a shape weight of 0.5 multiplies the cost by
                    // about 1.53. A square region has ratio 1.
                    const double merged = static_cast<double>(perimeter[a] + perimeter[b] - 2 * pair.second);
                    c = c * (1.0 + o.shape * (merged / (4.0 * std::sqrt(static_cast<double>(n[a]) + static_cast<double>(n[b])))));
                }
                // NaN compares false with everything, so a NaN met first would never be replaced.
                // Ranked as infinity it comes last, while the recorded cost stays NaN.
                const double key = std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
                if (!any || key < best_key) {  // the map's order is (a, b): the first of equal keys stays
                    any = true;
                    best_key = key;
                    best_cost = c;
                    ba = a;
                    bb = b;
                }
            }
            for (int32_t b = 0; b < B; ++b) {
                // The two sums are added, not formed again from the pixels, since a fresh raster
                // sum over the union could round differently. Here ba < bb, so the smaller label
                // survives.
                sum[static_cast<size_t>(ba) * B + b] = sum[static_cast<size_t>(ba) * B + b] + sum[static_cast<size_t>(bb) * B + b];
            }
            n[ba] += n[bb];
            // Every base label that had reached bb moves, including those bb absorbed earlier.
            // After this no pixel leads to bb, and its old sum and size are not read again.
            for (int32_t i = 1; i <= K; ++i) {
                if (region[i] == bb) region[i] = ba;
            }
            out.kept.push_back(ba);
            out.absorbed.push_back(bb);
            out.cost.push_back(best_cost);
            --live;
        }
        // Level labels are numbered 1, 2, ... by each region's first pixel in raster order, with 0
        // in number meaning not met yet. The merge lists keep the base labels, so the two
        // numberings must not be mixed.
        std::vector<int32_t> number(K + 1, 0), level(N, 0);
        std::vector<int32_t> order;
        for (int64_t p = 0; p < N; ++p) {
            const int32_t l = current(p);
            if (l > 0 && number[l] == 0) {
                order.push_back(l);
                number[l] = static_cast<int32_t>(order.size());
            }
            level[p] = l == 0 ? 0 : number[l];
        }
        std::vector<double> m(order.size() * B);
        for (size_t j = 0; j < order.size(); ++j) {
            for (int32_t b = 0; b < B; ++b) {
                // Stored band by band: with 2 regions, band 1 of the first region is at index 2.
                // These are the raw means, without the floor.
                m[b * order.size() + j] = sum[static_cast<size_t>(order[j]) * B + b] / static_cast<double>(n[order[j]]);
            }
        }
        out.labels.push_back(level);
        out.mean.push_back(m);
    }
    return out;
}

// Strictly decreasing counts from the scene's base regions down.
std::vector<int64_t> random_counts(Random& r, int32_t regions) {
    std::vector<int64_t> counts;
    // Starts at most 3 below the number of regions, so the first level may need no merge at all.
    // Each step takes off at least 1, which keeps the counts strictly decreasing, and there are at
    // most four.
    int64_t c = pick(r, std::max(1, regions - 3), regions);
    while (c >= 1 && counts.size() < 4) {
        counts.push_back(c);
        c -= pick(r, 1, std::max(1, regions / 3));
    }
    return counts;
}

// Counts distinct labels other than 0. After sorting, an unlabelled pixel anywhere puts 0 at the
// front, and that entry is taken off.
int32_t base_regions(const Scene& s) {
    std::vector<int32_t> labels(s.labels);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return static_cast<int32_t>(labels.size()) - (labels.front() == 0 ? 1 : 0);
}

// The caller supplies the workspace and keeps it alive while it reads the result. The status is
// not checked here, since some tests expect a refusal.
tavlin::Hierarchy run(const Scene& s, const std::vector<int64_t>& counts, const tavlin::HierarchyOptions& o,
                      tavlin::Workspace& workspace) {
    tavlin::Hierarchy h;
    tavlin::superpixel_hierarchy(cube_of(s), map_of(s), counts.data(), static_cast<int32_t>(counts.size()), o,
                                 workspace, h);
    return h;
}

TEST(Hierarchy, MatchesTheSlowMergesOnRandomScenes) {
    Random r{20240639};
    int64_t merges = 0;
    for (int trial = 0; trial < 160; ++trial) {
        const Scene s = random_scene(r, trial % 3 == 2);
        tavlin::HierarchyOptions o;
        // The settings cycle at different rates: kind every trial, shape every 4, floor every 8,
        // mask every third. All combinations have come up after 48 trials. Trial 5, for example,
        // is masked, kind 2, shape 0.5, with the floor on.
        o.kind = 1 + trial % 4;
        o.shape = (trial / 4) % 2 == 0 ? 0.0 : 0.5;
        o.floor_low_values = (trial / 8) % 2 == 0;
        const std::vector<int64_t> counts = random_counts(r, base_regions(s));
        const Slow slow = slow_hierarchy(s, counts, o);
        tavlin::Workspace workspace(tavlin::standard_allocator());
        const tavlin::Hierarchy h = run(s, counts, o, workspace);
        const std::string where = "trial " + std::to_string(trial) + " kind " + std::to_string(o.kind);
        ASSERT_EQ(h.status, tavlin::status_ok) << where << ": " << h.message;
        // Checked before the loop, which indexes the slow lists by the engine's merge count.
        ASSERT_EQ(h.merge_count, static_cast<int64_t>(slow.kept.size())) << where;
        merges += h.merge_count;
        for (int64_t m = 0; m < h.merge_count; ++m) {
            ASSERT_EQ(h.merge_kept[m], slow.kept[m]) << where << " merge " << m;
            ASSERT_EQ(h.merge_absorbed[m], slow.absorbed[m]) << where << " merge " << m;
            ASSERT_EQ(bits(h.merge_cost[m]), bits(slow.cost[m])) << where << " merge " << m;
        }
        const int64_t N = static_cast<int64_t>(s.rows) * s.cols;
        for (int32_t l = 0; l < h.levels; ++l) {
            ASSERT_EQ(std::vector<int32_t>(h.labels + l * N, h.labels + (l + 1) * N), slow.labels[l]) << where;
            const int64_t values = static_cast<int64_t>(h.region_count[l]) * s.bands;
            ASSERT_EQ(static_cast<size_t>(values), slow.mean[l].size()) << where;
            for (int64_t k = 0; k < values; ++k) {
                // The engine keeps all levels' means in one array; level l starts at bands *
                // region_offset[l]. With 3 bands and an offset of 5 regions, that is value 15.
                ASSERT_EQ(bits(h.mean[s.bands * h.region_offset[l] + k]), bits(slow.mean[l][k])) << where;
            }
        }
    }
    EXPECT_GT(merges, 1000);  // the scenes merge, not only stand
}

// Each level's regions are unions of the level below's, its parent table
// says which, and what lies outside stays 0.
TEST(Hierarchy, LevelsNestAndParentsSayHow) {
    Random r{77};
    for (int trial = 0; trial < 60; ++trial) {
        const Scene s = random_scene(r, trial % 2 == 1);
        const std::vector<int64_t> counts = random_counts(r, base_regions(s));
        tavlin::HierarchyOptions o;
        o.kind = 1 + trial % 4;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        const tavlin::Hierarchy h = run(s, counts, o, workspace);
        ASSERT_EQ(h.status, tavlin::status_ok) << h.message;
        const int64_t N = static_cast<int64_t>(s.rows) * s.cols;
        for (int32_t l = 0; l < h.levels; ++l) {
            // Level 0 is compared with the base labels, which may have gaps; later levels with the
            // level before, whose labels are numbered from 1.
            const int32_t* below = l == 0 ? s.labels.data() : h.labels + (l - 1) * N;
            const int32_t* here = h.labels + l * N;
            const int32_t* parent = h.parent + h.parent_offset[l];
            ASSERT_EQ(h.parent_offset[l + 1] - h.parent_offset[l], l == 0 ? h.base_count : h.region_count[l - 1]);
            // Not equality: parts separated by unlabelled pixels can leave more regions than were
            // asked for.
            EXPECT_GE(h.region_count[l], counts[l]);
            if (l > 0) {
                EXPECT_LE(h.region_count[l], h.region_count[l - 1]);
            }
            int32_t largest = 0;
            for (int64_t p = 0; p < N; ++p) {
                ASSERT_EQ(here[p] == 0, below[p] == 0);
                if (below[p] > 0) {
                    // Parent tables start at label 1, hence the - 1. Checking every pixel also
                    // shows that no region of the level below is split between two parents.
                    ASSERT_EQ(parent[below[p] - 1], here[p]) << "trial " << trial << " level " << l;
                }
                largest = std::max(largest, here[p]);
            }
            EXPECT_EQ(largest, h.region_count[l]);
        }
    }
}

// Two regions merged: the merged mean is the sum of the two raster-order
// sums (the smaller label's first) over the pixels, and the cost Ward's.
TEST(Hierarchy, OneMergeByHand) {
    // The labels read 2 2 1 1 / 2 1 1 1 / 2 2 2 1, 6 pixels each. Label 2 holds the first pixel,
    // so level numbers and base labels differ and a mix-up of the two fails.
    Scene s;
    s.rows = 3;
    s.cols = 4;
    s.bands = 2;
    s.labels = {2, 2, 1, 1, 2, 1, 1, 1, 2, 2, 2, 1};
    for (int32_t b = 0; b < s.bands; ++b) {
        // Most of these values have no exact binary form, so a different order of summing can show
        // in the last bits.
        for (int32_t p = 0; p < 12; ++p) s.cube.push_back(0.1 * (p + 1) + 0.37 * b + 1.0 / (p + 3));
    }
    double sum[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    int64_t n[3] = {0, 0, 0};
    for (int32_t p = 0; p < 12; ++p) {
        ++n[s.labels[p]];
        for (int32_t b = 0; b < 2; ++b) sum[s.labels[p]][b] += s.at(p, b);
    }
    for (int32_t kind = 1; kind <= 4; ++kind) {
        tavlin::HierarchyOptions o;
        o.kind = kind;
        tavlin::Workspace workspace(tavlin::standard_allocator());
        // The first count equals the number of regions and needs no merge; the second forces the
        // only one.
        const tavlin::Hierarchy h = run(s, {2, 1}, o, workspace);
        ASSERT_EQ(h.status, tavlin::status_ok) << h.message;
        ASSERT_EQ(h.merge_count, 1);
        EXPECT_EQ(h.merge_kept[0], 1);
        EXPECT_EQ(h.merge_absorbed[0], 2);
        // Level 1 keeps both regions, renumbered by their first pixels: 2 first.
        EXPECT_EQ(h.parent[0], 2);
        EXPECT_EQ(h.parent[1], 1);
        // The second level's parents are indexed by the first level's numbers, not the base
        // labels. Both regions go to 1.
        EXPECT_EQ(h.parent[h.parent_offset[1]], 1);
        EXPECT_EQ(h.parent[h.parent_offset[1] + 1], 1);
        for (int32_t b = 0; b < 2; ++b) {
            EXPECT_EQ(bits(h.mean[2 * h.region_offset[1] + b]), bits((sum[1][b] + sum[2][b]) / 12.0));
            // Region 1 of the first level is base label 2, so its mean is the first of the two
            // values in each band.
            EXPECT_EQ(bits(h.mean[b * 2 + 0]), bits(sum[2][b] / static_cast<double>(n[2])));
        }
        const double m1[2] = {sum[1][0] / n[1], sum[1][1] / n[1]};
        const double m2[2] = {sum[2][0] / n[2], sum[2][1] / n[2]};
        const double w = (static_cast<double>(n[1]) * static_cast<double>(n[2])) / 12.0;
        const double d = spectral_distance(kind, m1, m2, 2);
        EXPECT_EQ(bits(h.merge_cost[0]), bits(kind == 1 ? w * (d * d) : w * d)) << "kind " << kind;
        EXPECT_EQ(h.pixel_count[h.region_offset[1]], 12);
    }
}

TEST(Hierarchy, ASingleRegionStaysAsItIs) {
    // Label 3 is the only one in use, so base_count is 3, the largest label, while base_regions is
    // 1. Labels 1 and 2 have no pixels and get parent 0.
    Scene s;
    s.rows = 4;
    s.cols = 5;
    s.bands = 3;
    s.cube.assign(60, 0.5);
    s.labels.assign(20, 3);
    s.labels[0] = 0;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    const tavlin::Hierarchy h = run(s, {1}, tavlin::HierarchyOptions(), workspace);
    ASSERT_EQ(h.status, tavlin::status_ok) << h.message;
    EXPECT_EQ(h.base_count, 3);
    EXPECT_EQ(h.base_regions, 1);
    EXPECT_EQ(h.merge_count, 0);
    EXPECT_EQ(h.region_count[0], 1);
    EXPECT_EQ(std::vector<int32_t>(h.parent, h.parent + 3), (std::vector<int32_t>{0, 0, 1}));
    for (int32_t p = 0; p < 20; ++p) EXPECT_EQ(h.labels[p], p == 0 ? 0 : 1);
    // Two levels' worth of regions cannot come from one, so a count of 2 is refused even though
    // the scene itself is accepted.
    const tavlin::Hierarchy refused = run(s, {2}, tavlin::HierarchyOptions(), workspace);
    EXPECT_EQ(refused.status, tavlin::status_invalid_argument);
}

// Islands cut apart by the mask never merge: the last level keeps one
// region each.
TEST(Hierarchy, RegionsThatDoNotTouchNeverMerge) {
    Scene s;
    s.rows = 2;
    s.cols = 5;
    s.bands = 1;
    s.cube = {1, 2, 9, 2, 1, 1, 2, 9, 2, 1};
    s.labels = {1, 2, 0, 3, 4, 1, 2, 0, 3, 4};
    tavlin::HierarchyOptions o;
    o.kind = 1;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    const tavlin::Hierarchy h = run(s, {3, 1}, o, workspace);
    ASSERT_EQ(h.status, tavlin::status_ok) << h.message;
    EXPECT_EQ(h.region_count[0], 3);
    EXPECT_EQ(h.region_count[1], 2);
    // Level 1 starts at 10, the number of pixels. Each side of the unlabelled column has become
    // one region, and the count of 1 is not reached.
    EXPECT_EQ(std::vector<int32_t>(h.labels + 10, h.labels + 20), (std::vector<int32_t>{1, 1, 0, 2, 2, 1, 1, 0, 2, 2}));
}

TEST(Hierarchy, RefusesCountsThatCannotBeLevels) {
    Scene s;
    s.rows = 2;
    s.cols = 3;
    s.bands = 1;
    s.cube = {1, 2, 3, 4, 5, 6};
    s.labels = {1, 2, 3, 4, 5, 5};
    struct Case {
        std::vector<int64_t> counts;
        const char* says;
    };
    // Each text is a part of the expected message, so a refusal for another reason fails too.
    const Case cases[] = {{{6}, "above the base segmentation's 5 regions"},
                          {{3, 3}, "strictly decreasing"},
                          {{2, 4}, "strictly decreasing"},
                          {{0}, "1 or more"},
                          {{4, -1}, "1 or more"},
                          {{}, "one level count or more"}};
    for (const Case& c : cases) {
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Hierarchy h;
        const int64_t none = 0;
        // An empty vector's data() may be null, so a valid address is passed with length 0. The
        // refusal then concerns the number of counts, not a null pointer.
        tavlin::superpixel_hierarchy(cube_of(s), map_of(s), c.counts.empty() ? &none : c.counts.data(),
                                     static_cast<int32_t>(c.counts.size()), tavlin::HierarchyOptions(), workspace, h);
        EXPECT_EQ(h.status, tavlin::status_invalid_argument) << c.says;
        EXPECT_NE(std::string(h.message).find(c.says), std::string::npos) << h.message;
    }
    tavlin::HierarchyOptions bad;
    bad.kind = 5;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    EXPECT_EQ(run(s, {2}, bad, workspace).status, tavlin::status_invalid_argument);
    // Back to an accepted kind, so that the negative shape is the only thing left to refuse.
    bad.kind = 2;
    bad.shape = -1;
    EXPECT_EQ(run(s, {2}, bad, workspace).status, tavlin::status_invalid_argument);
    s.labels[0] = 7;  // above rows * cols
    const tavlin::Hierarchy h = run(s, {2}, tavlin::HierarchyOptions(), workspace);
    EXPECT_EQ(h.fault, tavlin::map_fault_labels);
}

// Thread counts, an int16 cube read with its bands side by side and
// column-major double labels give the same bits.
TEST(Hierarchy, SameBitsForEveryThreadCountAndLayout) {
    Random r{5};
    // Scenes are redrawn until they have at least 8 regions, so the first count, 6, already needs
    // merges.
    Scene s = random_scene(r, true);
    while (base_regions(s) < 8) s = random_scene(r, true);
    std::vector<int16_t> interleaved(s.cube.size());
    const int64_t N = static_cast<int64_t>(s.rows) * s.cols;
    for (int64_t p = 0; p < N; ++p) {
        for (int32_t b = 0; b < s.bands; ++b) {
            // Whole numbers between about -50 and 400 fit an int16 exactly. The rounded value is
            // written to both cubes, so the layouts hold the same numbers and any difference in
            // the results comes from reading them.
            const double v = std::floor(100.0 * s.at(p, b));
            interleaved[static_cast<size_t>(p * s.bands + b)] = static_cast<int16_t>(v);
            s.cube[static_cast<size_t>(b * N + p)] = v;
        }
    }
    std::vector<double> column_major(static_cast<size_t>(N));
    for (int32_t y = 0; y < s.rows; ++y) {
        for (int32_t x = 0; x < s.cols; ++x) column_major[static_cast<size_t>(x) * s.rows + y] = s.labels[y * s.cols + x];
    }
    const std::vector<int64_t> counts = {6, 3, 1};
    tavlin::HierarchyOptions o;
    o.kind = 3;
    tavlin::Workspace w0(tavlin::standard_allocator());
    const tavlin::Hierarchy reference = run(s, counts, o, w0);
    ASSERT_EQ(reference.status, tavlin::status_ok) << reference.message;
    for (int32_t threads : {1, 2, 3, 8}) {
        o.threads = threads;
        tavlin::Cube cube = cube_of(s);
        cube.data = interleaved.data();
        cube.type = tavlin::element_int16;
        // With 10 columns and 4 bands the strides are 40 to the next row, 4 to the next pixel and
        // 1 to the next band.
        cube.row_stride = static_cast<int64_t>(s.cols) * s.bands;
        cube.col_stride = s.bands;
        cube.band_stride = 1;
        cube.length = static_cast<int64_t>(interleaved.size());
        tavlin::LabelMap labels = map_of(s);
        labels.data = column_major.data();
        labels.type = tavlin::element_double;
        // Column-major: the next row is the next element, and the next column is a whole column of
        // rows elements away.
        labels.row_stride = 1;
        labels.col_stride = s.rows;
        labels.length = static_cast<int64_t>(column_major.size());
        tavlin::Workspace workspace(tavlin::standard_allocator());
        tavlin::Hierarchy h;
        ASSERT_EQ(tavlin::superpixel_hierarchy(cube, labels, counts.data(), 3, o, workspace, h), tavlin::status_ok);
        ASSERT_EQ(h.merge_count, reference.merge_count);
        EXPECT_TRUE(std::equal(h.labels, h.labels + 3 * N, reference.labels));
        for (int64_t m = 0; m < h.merge_count; ++m) EXPECT_EQ(bits(h.merge_cost[m]), bits(reference.merge_cost[m]));
        // The offset after the last level is the number of regions over all three levels, so this
        // covers every stored mean.
        const int64_t values = reference.region_offset[3] * s.bands;
        for (int64_t k = 0; k < values; ++k) EXPECT_EQ(bits(h.mean[k]), bits(reference.mean[k]));
    }
}

// A scene large enough for the regions' setup and the first costs to run on
// 8 threads (thousands of regions, tens of thousands of edges): every kind
// (the angle and the divergence with the shape term) gives the same merges,
// costs, levels and means on 1, 2 and 8 threads (and when asked for more
// threads than the engine starts).
TEST(Hierarchy, SameBitsOnEveryThreadCountWhereTheSetupRunsOnMany) {
    Random r{391};
    Scene s;
    s.rows = 240;
    s.cols = 250;
    s.bands = 13;
    const int64_t N = static_cast<int64_t>(s.rows) * s.cols;
    // Blocks of 3 x 3 with ragged edges: a pixel at a block's border takes its
    // neighbour's label now and then.
    s.labels.resize(static_cast<size_t>(N));
    // 250 columns make 84 blocks, the last one a single column wide. Pixel (y 5, x 7) lies in
    // block row 1, column 2, and without a shift gets label 1 + 84 + 2 = 87.
    const int32_t across = (s.cols + 2) / 3;
    for (int32_t y = 0; y < s.rows; ++y) {
        for (int32_t x = 0; x < s.cols; ++x) {
            int32_t by = y / 3, bx = x / 3;
            // The bounds check keeps the last row from moving into a block row that does not
            // exist.
            if (y % 3 == 2 && y + 1 < s.rows && pick(r, 0, 2) == 0) ++by;
            if (x % 3 == 2 && x + 1 < s.cols && pick(r, 0, 2) == 0) ++bx;
            s.labels[static_cast<size_t>(y) * s.cols + x] = 1 + by * across + bx;
        }
    }
    for (int64_t p = 0; p < N; ++p) {
        if (pick(r, 0, 99) == 0) s.labels[static_cast<size_t>(p)] = 0;
    }
    // Band 0 near 0, many of its means below the divergences' floor, which
    // the largest band mean sets: band 1's in the last rows (the regions of
    // the last threads).
    s.cube.resize(static_cast<size_t>(N) * s.bands);
    for (double& v : s.cube) v = 0.05 + unit(r);
    for (int64_t p = 0; p < N; ++p) {
        // Band 0 lies within 0.01 of zero, on both sides. The means near 40 in the last rows put
        // the floor near 0.00004, so negative band means are raised to it for the divergences.
        s.cube[static_cast<size_t>(p)] = 0.02 * unit(r) - 0.01;
        if (p >= N - 3 * s.cols) s.cube[static_cast<size_t>(N + p)] = 40.0 + unit(r);
    }
    const std::vector<int64_t> counts = {3000, 700, 40, 1};
    for (int32_t kind = 1; kind <= 4; ++kind) {
        tavlin::HierarchyOptions o;
        o.kind = kind;
        o.shape = kind % 2 == 0 ? 0.5 : 0.0;
        o.threads = 1;
        tavlin::Workspace w1(tavlin::standard_allocator());
        const tavlin::Hierarchy one = run(s, counts, o, w1);
        ASSERT_EQ(one.status, tavlin::status_ok) << one.message;
        // Guards the test itself: with few merges, equal results would say little about the
        // threads.
        ASSERT_GT(one.merge_count, 5000);
        for (int32_t threads : {2, 8, 5000}) {  // 5000: more than the engine ever starts
            o.threads = threads;
            tavlin::Workspace workspace(tavlin::standard_allocator());
            const tavlin::Hierarchy h = run(s, counts, o, workspace);
            const std::string where = "kind " + std::to_string(kind) + " threads " + std::to_string(threads);
            ASSERT_EQ(h.merge_count, one.merge_count) << where;
            for (int64_t m = 0; m < h.merge_count; ++m) {
                ASSERT_EQ(h.merge_kept[m], one.merge_kept[m]) << where << " merge " << m;
                ASSERT_EQ(h.merge_absorbed[m], one.merge_absorbed[m]) << where << " merge " << m;
                ASSERT_EQ(bits(h.merge_cost[m]), bits(one.merge_cost[m])) << where << " merge " << m;
            }
            EXPECT_TRUE(std::equal(h.labels, h.labels + h.levels * N, one.labels)) << where;
            // The offset past the last level gives the total number of regions, so the loop
            // compares the means of all levels.
            const int64_t values = one.region_offset[one.levels] * s.bands;
            for (int64_t k = 0; k < values; ++k) ASSERT_EQ(bits(h.mean[k]), bits(one.mean[k])) << where;
        }
    }
}

}  // namespace
