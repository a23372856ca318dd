// A scene cut into stripes of full width (clustering/stripe_iteration.h):
// each iteration's assignment stripe by stripe and the seeds' running sums
// handed from stripe to stripe give, after every iteration, the labels, the
// sums and the seeds of the whole scene's loop bit for bit, for every kind
// and level, with masks, seeds that drift across several stripes, stripes of
// one row and chains of three and more stripes; the connectivity pass of the
// stripes' pieces gives the whole scene's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/clustering/cluster_pixels.h"
#include "engine/clustering/connectivity.h"
#include "engine/clustering/seed_grid.h"
#include "engine/clustering/stripe_iteration.h"
#include "engine/kinds/distance_kinds.h"
#include "engine/pipeline/level_check.h"
#include "engine_support.h"
#include "level_tests.h"
#include "random_cases.h"
#include "tavlin/tile_pieces.h"

namespace {

// The values of a test scene: smooth blocks with noise (seeds move), small
// integers (many exact ties, which must go to the lowest seed number across
// the stripes' seed sets) or signed values (the divergences' sign rules).
enum class Values { smooth, small_integers, signed_values };

struct Scene {
    int32_t W = 0, H = 0, B = 0, S = 0, n = 0;
    double m = 0.3;
    DistanceKind kind = euclidean_kind;
    std::vector<double> image;
    std::vector<uint8_t> mask;  // empty: every pixel inside
    std::vector<double> x, y, spectra;
    const uint8_t* mask_data() const { return mask.empty() ? nullptr : mask.data(); }
};

// The seeds start on the grid (those outside the mask dropped) or, with
// scattered, anywhere in the scene: seeds far from their pixels move by many
// rows at once, across several stripes.
Scene make_scene(Random& r, int32_t W, int32_t H, int32_t B, int32_t K, DistanceKind kind, Values values,
                 bool masked, bool scattered) {
    Scene s;
    s.W = W;
    s.H = H;
    s.B = B;
    s.kind = kind;
    s.m = 0.1 + 0.6 * unit(r);
    const size_t N = static_cast<size_t>(W) * H;
    s.image.resize(N * B);
    const int32_t block = pick(r, 3, 7);
    std::vector<double> block_spectra(static_cast<size_t>((W / block + 1) * (H / block + 1)) * B);
    for (double& v : block_spectra) v = 0.05 + unit(r);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            const size_t q = static_cast<size_t>((y / block) * (W / block + 1) + x / block);
            for (int32_t b = 0; b < B; ++b) {
                double& v = s.image[p * B + b];
                switch (values) {
                case Values::smooth: v = block_spectra[q * B + b] + 0.2 * unit(r); break;
                case Values::small_integers: v = pick(r, 0, 3); break;
                case Values::signed_values: v = unit(r) - 0.4; break;
                }
            }
        }
    }
    if (masked) {
        s.mask.assign(N, 1);
        for (size_t p = 0; p < N; ++p) s.mask[p] = pick(r, 0, 4) != 0;
        // A masked-out band across the scene, a few rows tall.
        const int32_t band = pick(r, 0, H - 1);
        for (int32_t y = band; y < H && y < band + 3; ++y) {
            for (int32_t x = 0; x < W; ++x) s.mask[static_cast<size_t>(y) * W + x] = 0;
        }
    }
    int32_t inside = 0;
    for (size_t p = 0; p < N; ++p) inside += s.mask.empty() || s.mask[p] != 0;
    s.S = grid_step(inside, K);
    if (s.S < 1) s.S = 1;
    if (scattered) {
        s.n = pick(r, 2, static_cast<int>(N / 6 + 2));
        for (int32_t k = 0; k < s.n; ++k) {
            s.x.push_back(unit(r) * W);
            s.y.push_back(unit(r) * H);
            for (int32_t b = 0; b < B; ++b) s.spectra.push_back(0.1 + unit(r));
        }
        return s;
    }
    std::vector<int32_t> placed(N);
    int32_t count = 0;
    place_seeds(s.S, W, H, placed.data(), count);
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < count; ++i) {
        if (s.mask.empty() || s.mask[static_cast<size_t>(placed[i])] != 0) kept.push_back(placed[i]);
    }
    s.n = static_cast<int32_t>(kept.size());
    s.x.resize(s.n);
    s.y.resize(s.n);
    s.spectra.resize(static_cast<size_t>(s.n) * B);
    if (s.n > 0) init_seed_set(s.image.data(), B, W, kept.data(), s.n, s.x.data(), s.y.data(), s.spectra.data());
    return s;
}

// The whole scene's state after one iteration.
struct Snapshot {
    std::vector<int32_t> labels;
    std::vector<double> x, y, spectra;
};

struct WholeRun {
    ClusteringProblem* problem = nullptr;
    std::vector<Snapshot> after;  // after[t]: after iteration t + 1
};

Snapshot snapshot(const ClusteringProblem& p) {
    const size_t N = static_cast<size_t>(p.W) * p.H;
    Snapshot s;
    s.labels.assign(p.labels, p.labels + N);
    s.x.assign(p.seed_x, p.seed_x + p.n);
    s.y.assign(p.seed_y, p.seed_y + p.n);
    s.spectra.assign(p.seed_spectra, p.seed_spectra + static_cast<size_t>(p.n) * p.B);
    return s;
}

// Asked before every iteration but the first: the state the iteration
// before left.
bool record_iteration(void* context) {
    WholeRun& run = *static_cast<WholeRun*>(context);
    run.after.push_back(snapshot(*run.problem));
    return false;
}

// The whole scene's loop at `level` on `threads` threads, every
// iteration's state recorded.
WholeRun recorded_whole_scene(const Scene& s, SimdLevel level, int32_t threads) {
    std::vector<int32_t> labels(static_cast<size_t>(s.W) * s.H, unassigned_label);
    std::vector<double> x = s.x, y = s.y, spectra = s.spectra;
    ClusteringProblem problem;
    problem.image = s.image.data();
    problem.seed_spectra = spectra.data();
    problem.B = s.B;
    problem.seed_x = x.data();
    problem.seed_y = y.data();
    problem.W = s.W;
    problem.H = s.H;
    problem.n = s.n;
    problem.labels = labels.data();
    problem.S = s.S;
    problem.m = s.m;
    problem.distance_kind = s.kind;
    problem.mask = s.mask_data();
    WholeRun run;
    run.problem = &problem;
    EngineOptions options;
    options.threads = threads;
    options.simd_level = level;
    options.interrupted = record_iteration;
    options.interrupt_context = &run;
    EXPECT_TRUE(cluster_pixels(problem, options, standard_allocator()));
    run.after.push_back(snapshot(problem));
    run.problem = nullptr;
    return run;
}

// The whole scene's states after every iteration. A team may go on with the
// next iteration while the hook between two is asked, so the states come
// from one thread, and a team's run must end in the same last state.
WholeRun whole_scene(const Scene& s, SimdLevel level, int32_t threads) {
    WholeRun run = recorded_whole_scene(s, level, 1);
    if (threads > 1) {
        const WholeRun team = recorded_whole_scene(s, level, threads);
        EXPECT_EQ(team.after.back().labels, run.after.back().labels);
        EXPECT_TRUE(same_bits(team.after.back().x, run.after.back().x));
        EXPECT_TRUE(same_bits(team.after.back().y, run.after.back().y));
        EXPECT_TRUE(same_bits(team.after.back().spectra, run.after.back().spectra));
    }
    return run;
}

// Every seed's sums over the pixels carrying its label, one pixel after
// the other in raster order: what the loop's sums must equal.
struct AllSums {
    std::vector<double> count, x, y, spectrum;
};

AllSums raster_sums(const Scene& s, const std::vector<int32_t>& labels) {
    AllSums sums;
    sums.count.assign(s.n, 0.0);
    sums.x.assign(s.n, 0.0);
    sums.y.assign(s.n, 0.0);
    sums.spectrum.assign(static_cast<size_t>(s.n) * s.B, 0.0);
    for (int32_t y = 0; y < s.H; ++y) {
        for (int32_t x = 0; x < s.W; ++x) {
            const size_t p = static_cast<size_t>(y) * s.W + x;
            const int32_t l = labels[p];
            if (l < 0) continue;
            for (int32_t b = 0; b < s.B; ++b) sums.spectrum[static_cast<size_t>(l) * s.B + b] += s.image[p * s.B + b];
            sums.x[l] += static_cast<double>(x);
            sums.y[l] += static_cast<double>(y);
            sums.count[l] += 1.0;
        }
    }
    return sums;
}

// Rows cut[i] .. cut[i + 1] - 1 are stripe i.
typedef std::vector<int32_t> Cuts;

struct Stripe {
    StripeProblem problem;
    std::unique_ptr<Workspace> workspace;
    StripeState state;
};

struct StripedRun {
    std::vector<AllSums> sums;  // after each iteration, as the chains left them
    std::vector<Snapshot> after;
    std::vector<std::unique_ptr<Stripe>> stripes;
    int32_t longest_chain = 0;  // the most stripes one seed's pixels spanned
    int64_t claimed_taken = 0;  // seeds whose first stripe's sums came from its assignment
    int64_t stale_held = 0;     // seeds given whose pixels kept an older label: their sums added again
};

// Whether seed (sx, sy)'s window, trunc(sy - S) <= y < trunc(sy + S) (with
// some column of the scene), reaches rows y0 .. y1 - 1.
bool reaches(const Scene& s, double sx, double sy, int32_t y0, int32_t y1) {
    const double S = s.S;
    const int64_t lo = static_cast<int64_t>(sy - S), hi = static_cast<int64_t>(sy + S);
    const int64_t left = static_cast<int64_t>(sx - S), right = static_cast<int64_t>(sx + S);
    const bool columns = right > 0 && left < s.W && left < right;
    return columns && lo < y1 && hi > y0;
}

// The iterations stripe by stripe. Each stripe is handed only the seeds
// whose windows reach it (all of them with every_seed). The sums go down
// each seed's chain of the stripes holding it, level by level as a cluster
// runs them: level j adds the stripes that are the j-th holder of a seed,
// here in reverse stripe order, which must not matter. With claimed, a
// seed's sums in its first stripe come from that stripe's assignment where
// held_seeds says they are complete.
StripedRun striped(const Scene& s, const Cuts& cuts, SimdLevel level, bool every_seed, bool claimed = false) {
    StripedRun run;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::unique_ptr<Stripe> stripe(new Stripe);
        StripeProblem& p = stripe->problem;
        const int32_t y0 = cuts[i];
        p.W = s.W;
        p.H = cuts[i + 1] - y0;
        p.B = s.B;
        p.y0 = y0;
        p.image = s.image.data() + static_cast<size_t>(y0) * s.W * s.B;
        p.mask = s.mask.empty() ? nullptr : s.mask.data() + static_cast<size_t>(y0) * s.W;
        p.S = s.S;
        p.m = s.m;
        p.distance_kind = s.kind;
        stripe->workspace.reset(new Workspace(standard_allocator()));
        stripe->state = take_stripe_state(p, *stripe->workspace);
        run.stripes.push_back(std::move(stripe));
    }
    const int32_t B = s.B;
    std::vector<double> x = s.x, y = s.y, spectra = s.spectra;
    for (int32_t t = 0; t < cluster_iterations; ++t) {
        Snapshot state;
        std::vector<std::vector<int32_t>> holders(s.n);
        // Per stripe and seed: the sums its assignment took, when complete.
        std::vector<std::vector<double>> taken_count(run.stripes.size()), taken_x(run.stripes.size()),
            taken_y(run.stripes.size()), taken_spectrum(run.stripes.size());
        std::vector<std::vector<int32_t>> taken_entry(run.stripes.size(), std::vector<int32_t>(s.n, -1));
        for (size_t i = 0; i < run.stripes.size(); ++i) {
            Stripe& stripe = *run.stripes[i];
            std::vector<int32_t> number;
            std::vector<double> sx, sy, ss;
            for (int32_t k = 0; k < s.n; ++k) {
                if (!every_seed && !reaches(s, x[k], y[k], cuts[i], cuts[i + 1])) continue;
                number.push_back(k);
                sx.push_back(x[k]);
                sy.push_back(y[k]);
                ss.insert(ss.end(), spectra.begin() + static_cast<ptrdiff_t>(k) * B,
                          spectra.begin() + static_cast<ptrdiff_t>(k + 1) * B);
            }
            StripeSeeds seeds;
            seeds.count = static_cast<int32_t>(number.size());
            seeds.number = number.data();
            seeds.x = sx.data();
            seeds.y = sy.data();
            seeds.spectra = ss.data();
            CountingAllocator counts;
            const size_t c = number.size();
            std::vector<double>& tc = taken_count[i];
            std::vector<double>& tx = taken_x[i];
            std::vector<double>& ty = taken_y[i];
            std::vector<double>& ts = taken_spectrum[i];
            tc.assign(c, -1.0);
            tx.assign(c, -1.0);
            ty.assign(c, -1.0);
            ts.assign(c * B, -1.0);
            SeedSums took;
            took.count = static_cast<int32_t>(c);
            took.member_count = tc.data();
            took.x_sum = tx.data();
            took.y_sum = ty.data();
            took.spectrum_sum = ts.data();
            assign_stripe(stripe.problem, stripe.state, seeds, level, counts.allocator(), claimed ? &took : nullptr);
            EXPECT_EQ(counts.live_blocks, 0u);
            const size_t N = static_cast<size_t>(stripe.problem.W) * stripe.problem.H;
            state.labels.insert(state.labels.end(), stripe.state.labels, stripe.state.labels + N);
            Workspace workspace(standard_allocator());
            const HeldSeeds held = held_seeds(stripe.problem, stripe.state, seeds, workspace);
            for (int32_t h = 0; h < held.count; ++h) {
                EXPECT_LE(0, held.first_row[h]);
                EXPECT_LT(held.first_row[h], held.end_row[h]);
                EXPECT_LE(held.end_row[h], stripe.problem.H);
                holders[held.number[h]].push_back(static_cast<int32_t>(i));
                const int32_t e = held.claimed_entry[h];
                if (e >= 0) {
                    EXPECT_EQ(number[e], held.number[h]);
                } else {
                    run.stale_held += std::binary_search(number.begin(), number.end(), held.number[h]);
                }
                taken_entry[i][held.number[h]] = e;
            }
        }
        // The chains, level by level.
        AllSums sums;
        sums.count.assign(s.n, 0.0);
        sums.x.assign(s.n, 0.0);
        sums.y.assign(s.n, 0.0);
        sums.spectrum.assign(static_cast<size_t>(s.n) * B, 0.0);
        int32_t depth = 0;
        for (const std::vector<int32_t>& h : holders) depth = std::max(depth, static_cast<int32_t>(h.size()));
        run.longest_chain = std::max(run.longest_chain, depth);
        for (int32_t link = 0; link < depth; ++link) {
            for (size_t i = run.stripes.size(); i-- > 0;) {
                std::vector<int32_t> number;
                for (int32_t k = 0; k < s.n; ++k) {
                    if (static_cast<int32_t>(holders[k].size()) > link && holders[k][link] == static_cast<int32_t>(i)) {
                        const int32_t e = taken_entry[i][k];
                        if (claimed && link == 0 && e >= 0) {
                            // The first stripe's sums, taken while it assigned.
                            sums.count[k] = taken_count[i][e];
                            sums.x[k] = taken_x[i][e];
                            sums.y[k] = taken_y[i][e];
                            for (int32_t b = 0; b < B; ++b) {
                                sums.spectrum[static_cast<size_t>(k) * B + b] = taken_spectrum[i][static_cast<size_t>(e) * B + b];
                            }
                            ++run.claimed_taken;
                            continue;
                        }
                        number.push_back(k);
                    }
                }
                if (number.empty()) continue;
                // The partial sums as a message: copies in, copies out.
                const size_t c = number.size();
                std::vector<double> count(c), xs(c), ys(c), spectrum(c * B);
                for (size_t e = 0; e < c; ++e) {
                    const int32_t k = number[e];
                    count[e] = sums.count[k];
                    xs[e] = sums.x[k];
                    ys[e] = sums.y[k];
                    for (int32_t b = 0; b < B; ++b) spectrum[e * B + b] = sums.spectrum[static_cast<size_t>(k) * B + b];
                }
                SeedSums partial;
                partial.count = static_cast<int32_t>(c);
                partial.member_count = count.data();
                partial.x_sum = xs.data();
                partial.y_sum = ys.data();
                partial.spectrum_sum = spectrum.data();
                CountingAllocator counts;
                add_stripe_sums(run.stripes[i]->problem, run.stripes[i]->state, number.data(), partial, level,
                                counts.allocator());
                EXPECT_EQ(counts.live_blocks, 0u);
                for (size_t e = 0; e < c; ++e) {
                    const int32_t k = number[e];
                    sums.count[k] = count[e];
                    sums.x[k] = xs[e];
                    sums.y[k] = ys[e];
                    for (int32_t b = 0; b < B; ++b) sums.spectrum[static_cast<size_t>(k) * B + b] = spectrum[e * B + b];
                }
            }
        }
        SeedSums all;
        all.count = s.n;
        all.member_count = sums.count.data();
        all.x_sum = sums.x.data();
        all.y_sum = sums.y.data();
        all.spectrum_sum = sums.spectrum.data();
        std::vector<double> count_copy = sums.count;  // the update leaves the sums as they are
        update_seeds_from_sums(B, all, x.data(), y.data(), spectra.data(), standard_allocator());
        EXPECT_TRUE(same_bits(count_copy, sums.count));
        state.x = x;
        state.y = y;
        state.spectra = spectra;
        run.sums.push_back(sums);
        run.after.push_back(state);
    }
    return run;
}

// Stripes of random heights from 1 to `tallest` rows.
Cuts random_cuts(Random& r, int32_t H, int32_t tallest) {
    Cuts cuts{0};
    while (cuts.back() < H) cuts.push_back(std::min(H, cuts.back() + pick(r, 1, tallest)));
    return cuts;
}

Cuts even_cuts(int32_t H, int32_t height) {
    Cuts cuts{0};
    while (cuts.back() < H) cuts.push_back(std::min(H, cuts.back() + height));
    return cuts;
}

// The whole scene's and the stripes' states after every iteration, bit for
// bit: labels, each seed's sums (against the raster-order sums over the
// whole scene's labels) and seeds.
void expect_same_iterations(const Scene& s, const WholeRun& whole, const StripedRun& stripes) {
    ASSERT_EQ(whole.after.size(), static_cast<size_t>(cluster_iterations));
    ASSERT_EQ(stripes.after.size(), static_cast<size_t>(cluster_iterations));
    for (int32_t t = 0; t < cluster_iterations; ++t) {
        SCOPED_TRACE(testing::Message() << "iteration " << t + 1);
        const Snapshot& a = whole.after[t];
        const Snapshot& b = stripes.after[t];
        ASSERT_EQ(a.labels, b.labels);
        const AllSums expected = raster_sums(s, a.labels);
        EXPECT_TRUE(same_bits(expected.count, stripes.sums[t].count));
        EXPECT_TRUE(same_bits(expected.x, stripes.sums[t].x));
        EXPECT_TRUE(same_bits(expected.y, stripes.sums[t].y));
        EXPECT_TRUE(same_bits(expected.spectrum, stripes.sums[t].spectrum));
        ASSERT_TRUE(same_bits(a.x, b.x));
        ASSERT_TRUE(same_bits(a.y, b.y));
        ASSERT_TRUE(same_bits(a.spectra, b.spectra));
    }
}

struct Shape {
    int32_t W, H, B, K;
    int32_t tallest;  // stripes of 1 .. tallest rows; 0: every stripe one row
    Values values;
    bool masked, scattered, every_seed;
    int32_t threads;  // the whole scene's loop
};

const char* values_name(Values v) {
    return v == Values::smooth ? "smooth" : (v == Values::small_integers ? "small integers" : "signed");
}

class StripeIteration : public LevelTest {};

TEST_P(StripeIteration, EveryIterationEqualsTheWholeScenesLoop) {
    const Shape shapes[] = {
        {40, 36, 5, 30, 9, Values::smooth, false, false, false, 1},
        {40, 36, 5, 30, 9, Values::smooth, true, false, false, 3},
        {33, 48, 3, 40, 0, Values::smooth, false, false, false, 2},       // one row a stripe
        {25, 60, 4, 20, 4, Values::small_integers, true, false, false, 1},
        {31, 50, 6, 25, 7, Values::signed_values, false, false, true, 1},
        {36, 54, 4, 0, 6, Values::smooth, false, true, false, 4},         // seeds anywhere: drift across stripes
        {36, 54, 4, 0, 1, Values::small_integers, true, true, false, 1},
        {3, 40, 2, 10, 3, Values::smooth, false, false, false, 1},        // three columns
        {60, 3, 3, 30, 1, Values::smooth, false, false, false, 2},        // three rows, a stripe each
    };
    Random r{3807};
    int64_t stale_held = 0;
    for (const Shape& shape : shapes) {
        for (DistanceKind kind = 1; kind <= kind_count; ++kind) {
            SCOPED_TRACE(testing::Message() << shape.W << " x " << shape.H << " x " << shape.B << " kind " << kind
                                            << " " << values_name(shape.values) << (shape.masked ? " masked" : "")
                                            << (shape.scattered ? " scattered" : "")
                                            << (shape.every_seed ? " every seed" : ""));
            const int32_t K = shape.K > 0 ? shape.K : 30;
            const Scene s = make_scene(r, shape.W, shape.H, shape.B, K, kind, shape.values, shape.masked,
                                       shape.scattered);
            ASSERT_GT(s.n, 0);
            const Cuts cuts = shape.tallest == 0 ? even_cuts(s.H, 1) : random_cuts(r, s.H, shape.tallest);
            const WholeRun whole = whole_scene(s, level(), shape.threads);
            const StripedRun stripes = striped(s, cuts, level(), shape.every_seed);
            expect_same_iterations(s, whole, stripes);
            {
                SCOPED_TRACE("sums taken during the assignment");
                const StripedRun taking = striped(s, cuts, level(), shape.every_seed, true);
                expect_same_iterations(s, whole, taking);
                EXPECT_GT(taking.claimed_taken, 0);
                stale_held += taking.stale_held;
            }
            // One-row stripes: every seed of a grid step of 2 or more spans
            // three stripes or more.
            if (shape.tallest == 0 && s.S >= 2) {
                EXPECT_GE(stripes.longest_chain, 3);
            }
        }
    }
    // Seeds far from their pixels leave pixels in no window: some sums taken
    // during an assignment were not complete, and were added again.
    EXPECT_GT(stale_held, 0);
}

// The stripes as the cores of a tiling (each all the scene's x, its rows
// the stripe's y), their pieces merged: the connectivity pass of the whole
// scene's final labels, pieces that span many stripes and fragments that
// cross a stripe's edge among them.
TEST_P(StripeIteration, ConnectivityThroughTheStripesPieces) {
    Random r{4411};
    int64_t fragments_merged = 0;
    for (const int32_t tallest : {0, 3, 8}) {
        for (const bool masked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stripes of up to " << tallest << " rows" << (masked ? " masked" : ""));
            const DistanceKind kind = static_cast<DistanceKind>(pick(r, 1, kind_count));
            const Scene s = make_scene(r, 38, 44, 4, 35, kind, Values::smooth, masked, false);
            const Cuts cuts = tallest == 0 ? even_cuts(s.H, 1) : random_cuts(r, s.H, tallest);
            const WholeRun whole = whole_scene(s, level(), 1);
            const StripedRun stripes = striped(s, cuts, level(), false);
            ASSERT_EQ(whole.after.back().labels, stripes.after.back().labels);
            if (s.n < 1) continue;

            // The scene as the tile functions see it: scene rows are x, cols y.
            std::vector<std::vector<int32_t>> pieces(stripes.stripes.size());
            std::vector<tavlin::TilePiecesView> views;
            std::vector<std::unique_ptr<Workspace>> workspaces;
            std::vector<std::vector<int32_t>> edges;
            for (size_t i = 0; i < stripes.stripes.size(); ++i) {
                const Stripe& stripe = *stripes.stripes[i];
                const int32_t rows = s.W, cols = stripe.problem.H;
                std::vector<int64_t> cluster(static_cast<size_t>(rows) * cols);
                std::vector<uint8_t> mask(cluster.size(), 1);
                for (int32_t c = 0; c < cols; ++c) {
                    for (int32_t x = 0; x < rows; ++x) {
                        const size_t p = static_cast<size_t>(c) * rows + x;
                        cluster[static_cast<size_t>(x) * cols + c] = stripe.state.labels[p];
                        if (stripe.problem.mask != nullptr) mask[static_cast<size_t>(x) * cols + c] = stripe.problem.mask[p];
                    }
                }
                tavlin::TileCore core;
                core.scene_rows = s.W;
                core.scene_cols = s.H;
                core.row0 = 0;
                core.col0 = stripe.problem.y0;
                core.rows = rows;
                core.cols = cols;
                pieces[i].assign(cluster.size(), 0);
                workspaces.emplace_back(new Workspace(standard_allocator()));
                tavlin::TilePieces table;
                tavlin::tile_pieces(cluster.data(), mask.data(), core, pieces[i].data(), *workspaces.back(), table);
                std::vector<int32_t> first_row(cols), last_row(cols), first_col(rows), last_col(rows);
                for (int32_t c = 0; c < cols; ++c) {
                    first_row[c] = pieces[i][c];
                    last_row[c] = pieces[i][static_cast<size_t>(rows - 1) * cols + c];
                }
                for (int32_t x = 0; x < rows; ++x) {
                    first_col[x] = pieces[i][static_cast<size_t>(x) * cols];
                    last_col[x] = pieces[i][static_cast<size_t>(x) * cols + cols - 1];
                }
                tavlin::TilePiecesView view;
                view.core = core;
                view.piece_count = table.piece_count;
                view.first = table.first;
                view.size = table.size;
                view.label = table.label;
                view.neighbour_piece = table.neighbour_piece;
                edges.push_back(first_row);
                edges.push_back(last_row);
                edges.push_back(first_col);
                edges.push_back(last_col);
                views.push_back(view);
            }
            for (size_t i = 0; i < views.size(); ++i) {
                views[i].first_row = edges[4 * i].data();
                views[i].last_row = edges[4 * i + 1].data();
                views[i].first_col = edges[4 * i + 2].data();
                views[i].last_col = edges[4 * i + 3].data();
            }
            std::vector<int64_t> finals(static_cast<size_t>(tavlin::merged_piece_count(views.data(), views.size())));
            Workspace merge_workspace(standard_allocator());
            const tavlin::PieceMerge merge = tavlin::merge_tile_pieces(views.data(), static_cast<int64_t>(views.size()),
                                                                       s.W, s.H, s.n, finals.data(), merge_workspace);
            ASSERT_EQ(merge.error, nullptr) << merge.error;

            std::vector<int32_t> expected(static_cast<size_t>(s.W) * s.H);
            int32_t L = 0;
            enforce_connectivity(whole.after.back().labels.data(), s.W, s.H, s.n, expected.data(), L,
                                 standard_allocator(), s.mask_data());
            EXPECT_EQ(merge.label_count, L);
            fragments_merged += merge.segments - merge.label_count;
            size_t offset = 0;
            int64_t crossing = 0;  // pixels whose label reaches across a stripe's edge
            for (size_t i = 0; i < stripes.stripes.size(); ++i) {
                const Stripe& stripe = *stripes.stripes[i];
                const int32_t cols = stripe.problem.H;
                for (int32_t c = 0; c < cols; ++c) {
                    for (int32_t x = 0; x < s.W; ++x) {
                        const int32_t k = pieces[i][static_cast<size_t>(x) * cols + c];
                        const size_t p = static_cast<size_t>(stripe.problem.y0 + c) * s.W + x;
                        ASSERT_EQ(k < 0 ? -1 : finals[offset + k], expected[p]) << "x " << x << " y " << p / s.W;
                        if (c == 0 && stripe.problem.y0 > 0 && expected[p] >= 0) crossing += expected[p] == expected[p - s.W];
                    }
                }
                offset += static_cast<size_t>(views[i].piece_count);
            }
            EXPECT_GT(crossing, 0);
        }
    }
    EXPECT_GT(fragments_merged, 0) << "no case merged a fragment";
}

TAVLIN_AT_EVERY_LEVEL(StripeIteration);

}  // namespace
