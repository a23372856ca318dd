#include "../simd/fp_rules.h"

#include "region_merging.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../base/worker_threads.h"
#include "../kinds/distance_measures.h"

namespace {

// One candidate merge of the queue: the pair a < b over edge e, at the
// edge's stamp when it was pushed. It is stale once the edge's stamp has
// moved on (either region has merged since, or the edge has died: lazy
// invalidation); each edge between live regions has exactly one entry that
// is not, so the queue's order among them is fixed by (key, a, b), whatever
// the heap's own order. Edge numbers fit 32 bits unsigned: a map of at most
// 2^31 - 1 pixels has fewer than 2^32 pairs of 4-neighbours.
struct Candidate {
    double key;  // the cost, NaN taken as infinity
    int32_t a;
    int32_t b;
    uint32_t edge;
    int32_t stamp;
};

// True when x ranks after y: the heap's comparison, so its top is the
// candidate that ranks first.
struct RanksAfter {
    bool operator()(const Candidate& x, const Candidate& y) const {
        if (x.key != y.key) return x.key > y.key;
        if (x.a != y.a) return x.a > y.a;
        return x.b > y.b;
    }
};
constexpr RanksAfter ranks_after{};

bool is_divergence(DistanceKind kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }

class Merger {
public:
    Merger(const MergeRequest& request, Workspace& workspace) : r_(request), B_(request.B) {
        const int32_t K = r_.count;
        const int64_t E = r_.edge_count;
        n_ = workspace.array<int64_t>(K);
        sums_ = workspace.array<double>(static_cast<int64_t>(K) * B_);
        means_ = workspace.array<double>(static_cast<int64_t>(K) * B_);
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
        edge_stamp_ = workspace.array<int32_t>(E);
        next_ = workspace.array<int64_t>(2 * E);
        capacity_ = 2 * E + 16;
        heap_ = workspace.array<Candidate>(capacity_);

        for (int32_t i = 0; i < K; ++i) {
            n_[i] = r_.pixel_count[i];
            perimeter_[i] = r_.perimeter[i];
            first_[i] = r_.first_pixel[i];
            owner_[i] = i;
            seen_[i] = -1;
            head_[i] = -1;
            tail_[i] = -1;
            if (n_[i] > 0) ++live_;
            for (int32_t b = 0; b < B_; ++b) {
                sums_[static_cast<int64_t>(i) * B_ + b] = r_.sum[static_cast<int64_t>(b) * K + i];
            }
        }
        floor_ = 0.0;
        apply_floor_ = r_.floor_low_values && is_divergence(r_.kind);
        if (apply_floor_) {
            double largest = 0.0;
            for (int32_t i = 0; i < K; ++i) {
                if (n_[i] == 0) continue;
                for (int32_t b = 0; b < B_; ++b) {
                    const double m = std::fabs(sums_[static_cast<int64_t>(i) * B_ + b] / static_cast<double>(n_[i]));
                    if (m > largest) largest = m;  // NaN never is
                }
            }
            floor_ = 1e-6 * largest;
        }
        for (int32_t i = 0; i < K; ++i) {
            if (n_[i] > 0) update_mean(i);
        }
        // Each edge's two half-edges, 2e on a's side and 2e + 1 on b's, in
        // the lists of the regions they leave.
        for (int64_t e = 0; e < E; ++e) {
            end_a_[e] = r_.edge_a[e];
            end_b_[e] = r_.edge_b[e];
            length_[e] = r_.edge_length[e];
            dead_[e] = 0;
            edge_stamp_[e] = 0;
            append(end_a_[e], 2 * e);
            append(end_b_[e], 2 * e + 1);
        }
        // The first costs, each a function of its pair alone, on the
        // request's threads.
        const int32_t threads = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(r_.threads, E / 4096)));
        PhaseBarrier barrier;
        run_together(threads, barrier, [&](int32_t t, int32_t started) {
            const int64_t first = E * t / started;
            const int64_t end = E * (t + 1) / started;
            for (int64_t e = first; e < end; ++e) heap_[e] = candidate(end_a_[e], end_b_[e], e);
        });
        size_ = E;
        std::make_heap(heap_, heap_ + size_, ranks_after);
    }

    int32_t live() const { return live_; }

    // Merges the pair that ranks first; false when no pair is left.
    bool merge_next(MergeResult& result) {
        while (size_ > 0) {
            std::pop_heap(heap_, heap_ + size_, ranks_after);
            const Candidate c = heap_[--size_];
            if (edge_stamp_[c.edge] != c.stamp) continue;
            // The cost is the key but where the key stands for NaN.
            result.cost[result.merge_count] = c.key < std::numeric_limits<double>::infinity() ? c.key : cost(c.a, c.b, c.edge);
            merge(c);
            result.kept[result.merge_count] = c.a;
            result.absorbed[result.merge_count] = c.b;
            ++result.merge_count;
            return true;
        }
        return false;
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

    void update_mean(int32_t i) {
        const double n = static_cast<double>(n_[i]);
        double* mean = means_ + static_cast<int64_t>(i) * B_;
        const double* sum = sums_ + static_cast<int64_t>(i) * B_;
        for (int32_t b = 0; b < B_; ++b) {
            const double m = sum[b] / n;
            mean[b] = apply_floor_ && m < floor_ ? floor_ : m;
        }
    }

    // The cost of merging a < b over edge e.
    double cost(int32_t a, int32_t b, int64_t e) const {
        const double na = static_cast<double>(n_[a]);
        const double nb = static_cast<double>(n_[b]);
        const double weight = (na * nb) / static_cast<double>(n_[a] + n_[b]);
        const double d = spectral_distance(r_.kind, means_ + static_cast<int64_t>(a) * B_,
                                           means_ + static_cast<int64_t>(b) * B_, B_);
        double c = r_.kind == euclidean_kind ? weight * (d * d) : weight * d;
        if (r_.shape > 0.0) {
            const int64_t merged = perimeter_[a] + perimeter_[b] - 2 * length_[e];
            const double ragged = static_cast<double>(merged) / (4.0 * std::sqrt(na + nb));
            c = c * (1.0 + r_.shape * ragged);
        }
        return c;
    }

    Candidate candidate(int32_t x, int32_t y, int64_t e) const {
        Candidate c;
        c.a = std::min(x, y);
        c.b = std::max(x, y);
        c.edge = static_cast<uint32_t>(e);
        c.stamp = edge_stamp_[e];
        const double value = cost(c.a, c.b, e);
        c.key = std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
        return c;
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
        update_mean(a);
        dead_[c.edge] = 1;
        ++edge_stamp_[c.edge];
        owner_[b] = a;
        --live_;

        // b's edges become a's: their b ends renamed, b's list after a's.
        for (int64_t h = head_[b]; h >= 0; h = next_[h]) {
            const int64_t e = h >> 1;
            if ((h & 1) == 0) {
                end_a_[e] = a;
            } else {
                end_b_[e] = a;
            }
        }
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
        // length to the first and dies; dead edges leave the list.
        int64_t previous = -1;
        int64_t degree = 0;
        for (int64_t h = head_[a]; h >= 0;) {
            const int64_t following = next_[h];
            const int64_t e = h >> 1;
            bool drop = dead_[e] != 0;
            if (!drop) {
                const int32_t other = far_end(h);
                if (seen_[other] >= 0) {
                    length_[seen_[other]] += length_[e];
                    dead_[e] = 1;
                    ++edge_stamp_[e];
                    drop = true;
                } else {
                    seen_[other] = e;
                    ++degree;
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

        if (size_ + degree > capacity_) drop_stale();
        for (int64_t h = head_[a]; h >= 0; h = next_[h]) {
            const int32_t other = far_end(h);
            seen_[other] = -1;
            ++edge_stamp_[h >> 1];
            heap_[size_++] = candidate(a, other, h >> 1);
            std::push_heap(heap_, heap_ + size_, ranks_after);
        }
    }

    // Keeps the candidates that are not stale (at most one a live edge).
    void drop_stale() {
        int64_t kept = 0;
        for (int64_t k = 0; k < size_; ++k) {
            const Candidate& c = heap_[k];
            if (edge_stamp_[c.edge] == c.stamp) heap_[kept++] = c;
        }
        size_ = kept;
        std::make_heap(heap_, heap_ + size_, ranks_after);
    }

    const MergeRequest& r_;
    const int32_t B_;
    int64_t* n_;
    double* sums_;   // region-major: region i's band b at i * B + b
    double* means_;  // what the measure is given: sum / n, floored where asked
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
    int32_t* edge_stamp_;  // moves on whenever the edge's cost changes or it dies
    int64_t* next_;
    Candidate* heap_;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    int32_t live_ = 0;
    double floor_ = 0.0;
    bool apply_floor_ = false;
};

}  // namespace

void merge_regions(const MergeRequest& request, Workspace& workspace, MergeResult& result) {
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
