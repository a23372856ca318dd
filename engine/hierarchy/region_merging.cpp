#include "../simd/fp_rules.h"

#include "region_merging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../base/thread_count.h"
#include "../base/worker_threads.h"
#include "../levels/level_kernels.h"
#include "../math/vector_math.h"
#include "../pipeline/level_check.h"
#include "../simd/fp_state.h"

namespace {

// One entry of the queue: the pair a < b over edge e with its cost (NaN
// taken as infinity). The queue holds exactly one entry for each edge
// between live regions, kept up to date as the regions merge, so its first
// entry is the least (key, a, b) of them whatever the order the entries
// were placed in. Edge numbers fit 32 bits unsigned: a map of at most
// 2^31 - 1 pixels has fewer than 2^32 pairs of 4-neighbours.
struct Candidate {
    double key;
    int32_t a;
    int32_t b;
    uint32_t edge;
};

// True when x ranks before y.
inline bool ranks_before(const Candidate& x, const Candidate& y) {
    if (x.key != y.key) return x.key < y.key;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
}

bool is_divergence(DistanceKind kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }
bool has_angle(DistanceKind kind) { return kind == angle_kind || kind == divergence_tangent_kind; }

// Pairs whose costs are taken together: their band sums run side by side,
// each its own running sum in band order.
constexpr int32_t cost_lanes = 4;

class Merger {
public:
    Merger(const MergeRequest& request, Workspace& workspace) : r_(request), B_(request.B) {
        const int32_t K = r_.count;
        const int64_t E = r_.edge_count;
        n_ = workspace.array<int64_t>(K);
        sums_ = workspace.array<double>(static_cast<int64_t>(K) * B_);
        means_ = workspace.array<double>(static_cast<int64_t>(K) * B_);
        if (has_angle(r_.kind)) norm_ = workspace.array<double>(K);
        if (is_divergence(r_.kind)) distribution_ = workspace.array<double>(static_cast<int64_t>(K) * B_);
        if (r_.kind != euclidean_kind) kernels_ = level_kernels(call_simd_level(r_.kind, simd_best));
        perimeter_ = workspace.array<int64_t>(K);
        first_ = workspace.array<int64_t>(K);
        owner_ = workspace.array<int32_t>(K);
        seen_ = workspace.array<int64_t>(K);
        head_ = workspace.array<int64_t>(K);
        tail_ = workspace.array<int64_t>(K);
        end_a_ = workspace.array<int32_t>(E);
        end_b_ = workspace.array<int32_t>(E);
        length_ = workspace.array<int64_t>(E);
        dead_ = workspace.array<uint8_t>(E);
        where_ = workspace.array<int64_t>(E);
        next_ = workspace.array<int64_t>(2 * E);
        heap_ = workspace.array<Candidate>(E);
        others_ = workspace.array<int32_t>(K);
        other_edges_ = workspace.array<int64_t>(K);
        other_costs_ = workspace.array<double>(K);
        apply_floor_ = r_.floor_low_values && is_divergence(r_.kind);

        // The regions, a range a thread: sums, the floor's largest band mean
        // (a maximum, the same in any order), then means and what the
        // measure takes of them; the first costs, a range of edges a thread.
        const int64_t work = (static_cast<int64_t>(K) + E) / 2048;
        const int32_t threads = static_cast<int32_t>(
            std::max<int64_t>(1, std::min<int64_t>(std::min(r_.threads, maximum_thread_count), work)));
        terms_ = workspace.array<double>(static_cast<int64_t>(threads) * cost_lanes * B_);
        double largest[maximum_thread_count];
        int32_t live[maximum_thread_count];
        PhaseBarrier barrier;
        run_together(threads, barrier, [&](int32_t t, int32_t started) {
            const int32_t first = static_cast<int32_t>(static_cast<int64_t>(K) * t / started);
            const int32_t end = static_cast<int32_t>(static_cast<int64_t>(K) * (t + 1) / started);
            largest[t] = 0.0;
            live[t] = 0;
            for (int32_t i = first; i < end; ++i) {
                n_[i] = r_.pixel_count[i];
                perimeter_[i] = r_.perimeter[i];
                first_[i] = r_.first_pixel[i];
                owner_[i] = i;
                seen_[i] = -1;
                head_[i] = -1;
                tail_[i] = -1;
                double* sum = sums_ + static_cast<int64_t>(i) * B_;
                for (int32_t b = 0; b < B_; ++b) sum[b] = r_.sum[static_cast<int64_t>(b) * K + i];
                if (n_[i] == 0) continue;
                ++live[t];
                if (!apply_floor_) continue;
                for (int32_t b = 0; b < B_; ++b) {
                    const double m = std::fabs(sum[b] / static_cast<double>(n_[i]));
                    if (m > largest[t]) largest[t] = m;  // NaN never is
                }
            }
            barrier_wait(barrier);
            double top = 0.0;
            for (int32_t k = 0; k < started; ++k) {
                if (largest[k] > top) top = largest[k];
            }
            const double floor = 1e-6 * top;
            if (t == 0) {
                floor_ = floor;
                live_ = 0;
                for (int32_t k = 0; k < started; ++k) live_ += live[k];
            }
            for (int32_t i = first; i < end; ++i) {
                if (n_[i] > 0) update_mean(i, floor);
            }
            barrier_wait(barrier);
            const int64_t first_edge = E * t / started;
            const int64_t end_edge = E * (t + 1) / started;
            double* terms = terms_ + static_cast<int64_t>(t) * cost_lanes * B_;
            double costs[cost_lanes];
            for (int64_t e = first_edge; e < end_edge; e += cost_lanes) {
                const int32_t k = static_cast<int32_t>(std::min<int64_t>(cost_lanes, end_edge - e));
                pair_costs(r_.edge_a + e, r_.edge_b + e, r_.edge_length + e, k, terms, costs);
                for (int32_t j = 0; j < k; ++j) {
                    Candidate& c = heap_[e + j];
                    c.a = r_.edge_a[e + j];
                    c.b = r_.edge_b[e + j];
                    c.edge = static_cast<uint32_t>(e + j);
                    c.key = key_of(costs[j]);
                }
            }
        });
        // Each edge's two half-edges, 2e on a's side and 2e + 1 on b's, in
        // the lists of the regions they leave.
        for (int64_t e = 0; e < E; ++e) {
            end_a_[e] = r_.edge_a[e];
            end_b_[e] = r_.edge_b[e];
            length_[e] = r_.edge_length[e];
            dead_[e] = 0;
            append(end_a_[e], 2 * e);
            append(end_b_[e], 2 * e + 1);
        }
        size_ = E;
        for (int64_t i = size_ / 2; i-- > 0;) sift_down(i, false);
        for (int64_t i = 0; i < size_; ++i) where_[heap_[i].edge] = i;
    }

    int32_t live() const { return live_; }

    // Merges the pair that ranks first; false when no pair is left.
    bool merge_next(MergeResult& result) {
        if (size_ == 0) return false;
        const Candidate c = heap_[0];
        // The cost is the key but where the key stands for NaN.
        if (c.key < std::numeric_limits<double>::infinity()) {
            result.cost[result.merge_count] = c.key;
        } else {
            const int64_t length = length_[c.edge];
            double cost = 0.0;
            pair_costs(&c.a, &c.b, &length, 1, terms_, &cost);
            result.cost[result.merge_count] = cost;
        }
        remove(0);
        merge(c);
        result.kept[result.merge_count] = c.a;
        result.absorbed[result.merge_count] = c.b;
        ++result.merge_count;
        return true;
    }

    // Level l: the live regions numbered in the raster order of their first
    // pixels, the base regions' labels, the regions' counts and means.
    void take_level(int32_t l, Workspace& workspace, MergeResult& result, int64_t** counts, double** means) {
        const int32_t K = r_.count;
        int32_t* roots = workspace.array<int32_t>(live_);
        int32_t found = 0;
        for (int32_t i = 0; i < K; ++i) {
            if (owner_[i] == i && n_[i] > 0) roots[found++] = i;
        }
        const int64_t* first = first_;
        std::sort(roots, roots + found, [first](int32_t x, int32_t y) { return first[x] < first[y]; });
        int32_t* number = workspace.array<int32_t>(K);
        for (int32_t j = 0; j < found; ++j) number[roots[j]] = j + 1;
        int32_t* labels = result.base_label + static_cast<int64_t>(l) * K;
        for (int32_t i = 0; i < K; ++i) labels[i] = n_[i] > 0 ? number[root(i)] : 0;
        result.delivered[l] = found;
        counts[l] = workspace.array<int64_t>(found);
        means[l] = workspace.array<double>(static_cast<int64_t>(found) * B_);
        for (int32_t j = 0; j < found; ++j) {
            const int32_t i = roots[j];
            counts[l][j] = n_[i];
            for (int32_t b = 0; b < B_; ++b) {
                means[l][static_cast<int64_t>(b) * found + j] =
                    sums_[static_cast<int64_t>(i) * B_ + b] / static_cast<double>(n_[i]);
            }
        }
    }

private:
    static double key_of(double cost) { return std::isnan(cost) ? std::numeric_limits<double>::infinity() : cost; }

    void append(int32_t region, int64_t half) {
        next_[half] = -1;
        if (tail_[region] < 0) {
            head_[region] = half;
        } else {
            next_[tail_[region]] = half;
        }
        tail_[region] = half;
    }

    // The region's far end of a half-edge.
    int32_t far_end(int64_t half) const { return (half & 1) == 0 ? end_b_[half >> 1] : end_a_[half >> 1]; }

    int32_t root(int32_t i) {
        int32_t top = i;
        while (owner_[top] != top) top = owner_[top];
        while (owner_[i] != top) {
            const int32_t up = owner_[i];
            owner_[i] = top;
            i = up;
        }
        return top;
    }

    // Region i's mean (sum / n, floored where asked) and what the measure
    // takes of it, as the measure forms them (distance_measures.cpp): the
    // norm sqrt of the running sum of squares, the distribution each mean
    // over the running sum of the means.
    void update_mean(int32_t i, double floor) {
        const double n = static_cast<double>(n_[i]);
        double* mean = means_ + static_cast<int64_t>(i) * B_;
        const double* sum = sums_ + static_cast<int64_t>(i) * B_;
        for (int32_t b = 0; b < B_; ++b) {
            const double m = sum[b] / n;
            mean[b] = apply_floor_ && m < floor ? floor : m;
        }
        if (norm_ != nullptr) {
            double squares = 0.0;
            for (int32_t b = 0; b < B_; ++b) squares += mean[b] * mean[b];
            norm_[i] = std::sqrt(squares);
        }
        if (distribution_ != nullptr) {
            double total = 0.0;
            for (int32_t b = 0; b < B_; ++b) total += mean[b];
            double* distribution = distribution_ + static_cast<int64_t>(i) * B_;
            for (int32_t b = 0; b < B_; ++b) distribution[b] = mean[b] / total;
        }
    }

    // The costs of k <= cost_lanes pairs x[j], y[j] over edges of the given
    // shared lengths: the kind's measure between the smaller region's mean
    // (as the pixel) and the larger's (as the seed), each pair's band sums
    // one running sum in band order, as the measure takes them; Ward's
    // weight; the shape term. terms holds cost_lanes * B values.
    void pair_costs(const int32_t* x, const int32_t* y, const int64_t* length, int32_t k, double* terms,
                    double* cost) const {
        int32_t a[cost_lanes], b[cost_lanes];
        const double* pixel[cost_lanes];
        const double* seed[cost_lanes];
        for (int32_t j = 0; j < cost_lanes; ++j) {
            const int32_t q = j < k ? j : 0;  // the lanes past k repeat the first pair
            a[j] = std::min(x[q], y[q]);
            b[j] = std::max(x[q], y[q]);
            pixel[j] = means_ + static_cast<int64_t>(a[j]) * B_;
            seed[j] = means_ + static_cast<int64_t>(b[j]) * B_;
        }
        double d[cost_lanes];
        if (r_.kind == euclidean_kind) {
            double squares[cost_lanes] = {0.0, 0.0, 0.0, 0.0};
            for (int32_t band = 0; band < B_; ++band) {
                for (int32_t j = 0; j < cost_lanes; ++j) {
                    const double difference = pixel[j][band] - seed[j][band];
                    squares[j] += difference * difference;
                }
            }
            for (int32_t j = 0; j < cost_lanes; ++j) d[j] = std::sqrt(squares[j]);
        } else {
            double angle[cost_lanes] = {0.0, 0.0, 0.0, 0.0};
            if (has_angle(r_.kind)) {
                double dots[cost_lanes] = {0.0, 0.0, 0.0, 0.0};
                for (int32_t band = 0; band < B_; ++band) {
                    for (int32_t j = 0; j < cost_lanes; ++j) dots[j] += pixel[j][band] * seed[j][band];
                }
                // The angle of the cosine clamped to [-1, 1] (angle_of_cosine),
                // the lanes' arccosines at once.
                double clamped[cost_lanes];
                for (int32_t j = 0; j < cost_lanes; ++j) {
                    const double cosine = dots[j] / (norm_[b[j]] * norm_[a[j]]);
                    const double below_one = 1.0 < cosine ? 1.0 : cosine;
                    clamped[j] = below_one < -1.0 ? -1.0 : below_one;
                }
                kernels_->math_lanes(math_acos, clamped, angle, cost_lanes);
            }
            double divergence[cost_lanes] = {0.0, 0.0, 0.0, 0.0};
            if (is_divergence(r_.kind)) {
                for (int32_t j = 0; j < k; ++j) {
                    kernels_->divergence_terms(distribution_ + static_cast<int64_t>(a[j]) * B_,
                                               distribution_ + static_cast<int64_t>(b[j]) * B_, B_,
                                               terms + static_cast<int64_t>(j) * B_);
                }
                for (int32_t band = 0; band < B_; ++band) {
                    for (int32_t j = 0; j < k; ++j) divergence[j] += terms[static_cast<int64_t>(j) * B_ + band];
                }
            }
            double tangent[cost_lanes] = {0.0, 0.0, 0.0, 0.0};
            if (r_.kind == divergence_tangent_kind) kernels_->math_lanes(math_tan, angle, tangent, cost_lanes);
            for (int32_t j = 0; j < cost_lanes; ++j) {
                d[j] = r_.kind == angle_kind        ? angle[j]
                       : r_.kind == divergence_kind ? divergence[j]
                                                    : divergence[j] * tangent[j];
            }
        }
        for (int32_t j = 0; j < k; ++j) {
            const double na = static_cast<double>(n_[a[j]]);
            const double nb = static_cast<double>(n_[b[j]]);
            const double weight = (na * nb) / static_cast<double>(n_[a[j]] + n_[b[j]]);
            double c = r_.kind == euclidean_kind ? weight * (d[j] * d[j]) : weight * d[j];
            if (r_.shape > 0.0) {
                const int64_t merged = perimeter_[a[j]] + perimeter_[b[j]] - 2 * length[j];
                const double ragged = static_cast<double>(merged) / (4.0 * std::sqrt(na + nb));
                c = c * (1.0 + r_.shape * ragged);
            }
            cost[j] = c;
        }
    }

    // The heap of the live edges, each entry's place kept in where_ (but
    // while the first heap is built, track false).
    void place(int64_t i, const Candidate& c, bool track) {
        heap_[i] = c;
        if (track) where_[c.edge] = i;
    }

    void sift_up(int64_t i) {
        const Candidate c = heap_[i];
        while (i > 0) {
            const int64_t up = (i - 1) / 2;
            if (!ranks_before(c, heap_[up])) break;
            place(i, heap_[up], true);
            i = up;
        }
        place(i, c, true);
    }

    void sift_down(int64_t i, bool track) {
        const Candidate c = heap_[i];
        for (;;) {
            int64_t child = 2 * i + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && ranks_before(heap_[child + 1], heap_[child])) ++child;
            if (!ranks_before(heap_[child], c)) break;
            place(i, heap_[child], track);
            i = child;
        }
        place(i, c, track);
    }

    // The entry at i leaves the heap; the last takes its place.
    void remove(int64_t i) {
        where_[heap_[i].edge] = -1;
        --size_;
        if (i == size_) return;
        const Candidate moved = heap_[size_];
        place(i, moved, true);
        sift_down(i, true);
        sift_up(where_[moved.edge]);
    }

    // The entry at i takes a new cost and pair.
    void replace(int64_t i, const Candidate& c) {
        const bool earlier = ranks_before(c, heap_[i]);
        heap_[i] = c;
        if (earlier) {
            sift_up(i);
        } else {
            sift_down(i, true);
        }
    }

    void merge(const Candidate& c) {
        const int32_t a = c.a;
        const int32_t b = c.b;
        double* sum_a = sums_ + static_cast<int64_t>(a) * B_;
        const double* sum_b = sums_ + static_cast<int64_t>(b) * B_;
        for (int32_t k = 0; k < B_; ++k) sum_a[k] = sum_a[k] + sum_b[k];
        n_[a] += n_[b];
        perimeter_[a] = perimeter_[a] + perimeter_[b] - 2 * length_[c.edge];
        first_[a] = std::min(first_[a], first_[b]);
        update_mean(a, floor_);
        dead_[c.edge] = 1;
        owner_[b] = a;
        --live_;

        // b's edges become a's: b's list after a's (their b ends renamed
        // in the walk below).
        if (head_[b] >= 0) {
            if (tail_[a] < 0) {
                head_[a] = head_[b];
            } else {
                next_[tail_[a]] = head_[b];
            }
            tail_[a] = tail_[b];
        }
        head_[b] = -1;
        tail_[b] = -1;

        // One edge a neighbour: a second edge to the same region adds its
        // length to the first and dies (leaving the heap); dead edges leave
        // the list; the near end of each edge kept is a.
        int64_t previous = -1;
        int32_t degree = 0;
        for (int64_t h = head_[a]; h >= 0;) {
            const int64_t following = next_[h];
            const int64_t e = h >> 1;
            bool drop = dead_[e] != 0;
            if (!drop) {
                const int32_t other = far_end(h);
                if (seen_[other] >= 0) {
                    length_[seen_[other]] += length_[e];
                    dead_[e] = 1;
                    remove(where_[e]);
                    drop = true;
                } else {
                    seen_[other] = e;
                    others_[degree++] = other;
                    if ((h & 1) == 0) {
                        end_a_[e] = a;
                    } else {
                        end_b_[e] = a;
                    }
                }
            }
            if (drop) {
                if (previous < 0) {
                    head_[a] = following;
                } else {
                    next_[previous] = following;
                }
            } else {
                previous = h;
            }
            h = following;
        }
        tail_[a] = previous;

        // The new costs of a's edges, and their entries moved.
        int32_t mine[cost_lanes];
        for (int32_t j = 0; j < cost_lanes; ++j) mine[j] = a;
        for (int32_t k = 0; k < degree; ++k) {
            other_edges_[k] = seen_[others_[k]];
            seen_[others_[k]] = -1;
        }
        for (int32_t k = 0; k < degree; k += cost_lanes) {
            const int32_t lanes = std::min(cost_lanes, degree - k);
            int64_t lengths[cost_lanes];
            for (int32_t j = 0; j < lanes; ++j) lengths[j] = length_[other_edges_[k + j]];
            pair_costs(mine, others_ + k, lengths, lanes, terms_, other_costs_ + k);
        }
        for (int32_t k = 0; k < degree; ++k) {
            Candidate n;
            n.a = std::min(a, others_[k]);
            n.b = std::max(a, others_[k]);
            n.edge = static_cast<uint32_t>(other_edges_[k]);
            n.key = key_of(other_costs_[k]);
            replace(where_[n.edge], n);
        }
    }

    const MergeRequest& r_;
    const int32_t B_;
    int64_t* n_;
    double* sums_;   // region-major: region i's band b at i * B + b
    double* means_;  // what the measure is given: sum / n, floored where asked
    double* norm_ = nullptr;          // the angle's: the means' norms
    double* distribution_ = nullptr;  // the divergences': the means over their sums, region-major
    const LevelKernels* kernels_ = nullptr;
    int64_t* perimeter_;
    int64_t* first_;
    int32_t* owner_;  // the region a region merged into; itself while live
    int64_t* seen_;   // during a merge: the edge to each neighbour, else -1
    int64_t* head_;   // each region's list of half-edges
    int64_t* tail_;
    int32_t* end_a_;  // each edge's two regions (not in order once renamed)
    int32_t* end_b_;
    int64_t* length_;
    uint8_t* dead_;
    int64_t* where_;  // each live edge's place in the heap, -1 once it left
    int64_t* next_;
    Candidate* heap_;
    int32_t* others_;  // during a merge: the merged region's neighbours, their edges and new costs
    int64_t* other_edges_;
    double* other_costs_;
    double* terms_;    // the divergence terms of cost_lanes pairs (the first costs: of each thread)
    int64_t size_ = 0;
    int32_t live_ = 0;
    double floor_ = 0.0;
    bool apply_floor_ = false;
};

}  // namespace

void merge_regions(const MergeRequest& request, Workspace& workspace, MergeResult& result) {
    const EngineFloatingPoint state;
    const int32_t K = request.count;
    const int32_t L = request.levels;
    result = MergeResult();
    result.delivered = workspace.array<int32_t>(L);
    result.base_label = workspace.array<int32_t>(static_cast<int64_t>(L) * K);
    result.level_offset = workspace.array<int64_t>(static_cast<int64_t>(L) + 1);
    result.kept = workspace.array<int32_t>(K);
    result.absorbed = workspace.array<int32_t>(K);
    result.cost = workspace.array<double>(K);
    int64_t** counts = workspace.array<int64_t*>(L);
    double** means = workspace.array<double*>(L);

    Merger merger(request, workspace);
    for (int32_t l = 0; l < L; ++l) {
        while (merger.live() > request.level_counts[l] && merger.merge_next(result)) {
        }
        merger.take_level(l, workspace, result, counts, means);
    }

    result.level_offset[0] = 0;
    for (int32_t l = 0; l < L; ++l) result.level_offset[l + 1] = result.level_offset[l] + result.delivered[l];
    const int64_t total = result.level_offset[L];
    result.pixel_count = workspace.array<int64_t>(total);
    result.mean = workspace.array<double>(total * request.B);
    for (int32_t l = 0; l < L; ++l) {
        const int64_t n = result.delivered[l];
        if (n == 0) continue;
        std::memcpy(result.pixel_count + result.level_offset[l], counts[l], static_cast<size_t>(n) * sizeof(int64_t));
        if (request.B > 0) {
            std::memcpy(result.mean + result.level_offset[l] * request.B, means[l],
                        static_cast<size_t>(n * request.B) * sizeof(double));
        }
    }
}
