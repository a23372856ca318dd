// The lane kernels of one level, written once over its `Vector`, compiled in
// every level's unit (level_unit.h, inside the level's namespace; no include
// guard, on purpose). Each lane takes the operations of the scalar forms
// (pair_terms_body.h, stop_limit) on its own doubles, so every lane gets the
// same doubles at every width; the lanes of a vector outside the seed's
// window are masked: never read from the pixel arrays, never written to them.

constexpr int32_t lane_width = Vector::width;
static_assert(block_lanes % lane_width == 0, "whole vectors per block");

// The lanes j of the vector at lane i0 with lo <= i0 + j < hi.
inline Vector::mask window_lanes(int32_t i0, int32_t lo, int32_t hi) {
    const Vector::type lane = Vector::add(Vector::broadcast(static_cast<double>(i0)), Vector::lane_offsets());
    return Vector::both(Vector::less(Vector::broadcast(static_cast<double>(lo) - 0.5), lane),
                        Vector::less(lane, Vector::broadcast(static_cast<double>(hi))));
}

// The lane set-up of a seed for the blocks of its lanes: lane_spatial[i] the
// spatial term and, with may_stop, lane_limit[i] the Euclidean stop limit of
// lane i (stop_limit); the lanes of the touched blocks outside lo .. hi - 1
// get a spatial term of 0 and a limit of -inf, so they never keep a block
// going. A vector takes a guess like stop_limit's first (the quotient taken
// as a product with 1 / g, as good for a guess and without a division a
// vector), checked as stop_limit checks it; a lane whose guess fails goes
// through stop_limit itself. The guesses are the same at every width.
void prepare_lanes(const AssignmentInput& in, int64_t first_pixel, int32_t segment_x, const SeedLanes& s,
                   bool may_stop, double* lane_spatial, double* lane_limit) {
    typedef Vector::type Lanes;
    const double g = in.spectral_factor;
    const int32_t block_lo = s.lo / block_lanes * block_lanes;
    const int32_t block_hi = (s.hi + block_lanes - 1) / block_lanes * block_lanes;
    const Lanes offsets = Vector::lane_offsets();
    const Lanes seed_column = Vector::broadcast(s.sx);
    const Lanes dy_squared = Vector::broadcast(s.dy * s.dy);
    const Lanes spatial_factor = Vector::broadcast(in.spatial_factor);
    const Lanes factor = Vector::broadcast(g);
    const Lanes inverse_factor = Vector::broadcast(1.0 / g);
    const Lanes margin = Vector::broadcast(limit_margin);
    const Lanes zero = Vector::zero();
    const Lanes never = Vector::broadcast(-infinity);
    for (int32_t i0 = block_lo; i0 < block_hi; i0 += lane_width) {
        const Vector::mask inside = window_lanes(i0, s.lo, s.hi);
        // Scene column x0 + segment_x + i0 + j exactly, as a double: whole
        // numbers far below 2^53.
        const Lanes x = Vector::add(Vector::broadcast(static_cast<double>(in.x0 + segment_x + i0)), offsets);
        const Lanes dx = Vector::sub(x, seed_column);
        const Lanes r = Vector::sqrt(Vector::add(Vector::mul(dx, dx), dy_squared));
        const Lanes spatial = Vector::select(inside, Vector::mul(r, spatial_factor), zero);
        Vector::store(lane_spatial + i0, spatial);
        if (!may_stop) continue;
        const Lanes best = Vector::load_where(inside, in.best_distance + first_pixel + i0);
        const Lanes quotient = Vector::mul(Vector::sub(best, spatial), inverse_factor);
        const Lanes guess = Vector::select(Vector::greater(quotient, zero),
                                           Vector::mul(Vector::mul(quotient, quotient), margin), zero);
        const Lanes bound = Vector::add(spatial, Vector::mul(factor, Vector::sqrt(guess)));
        const Vector::mask good = Vector::both(inside, Vector::greater(bound, best));
        Vector::store(lane_limit + i0, Vector::select(good, guess, never));
        const unsigned retry = Vector::bits(inside) & ~Vector::bits(good);
        for (int32_t j = 0; retry >> j != 0; ++j) {
            if ((retry >> j) & 1u) {
                lane_limit[i0 + j] = stop_limit(lane_spatial[i0 + j], in.best_distance[first_pixel + i0 + j], g);
            }
        }
    }
}

// offer for lanes lo .. hi - 1, the spectral distance of lane i being
// sqrt(values[i]) with squares (the Euclidean sums), else values[i]. Each
// lane is its own pixel, so the lanes' offers are independent; a vector finds
// its claims with offer's comparisons and writes only the claimed lanes.
template <bool squares>
void offer_lanes(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, const double* lane_spatial,
                 const double* values) {
    typedef Vector::type Lanes;
    const Lanes factor = Vector::broadcast(in.spectral_factor);
    const Lanes largest = Vector::broadcast(DBL_MAX);
    for (int32_t i0 = s.lo / lane_width * lane_width; i0 < s.hi; i0 += lane_width) {
        const Vector::mask inside = window_lanes(i0, s.lo, s.hi);
        double* best_at = in.best_distance + first_pixel + i0;
        int32_t* label_at = in.labels + first_pixel + i0;
        const Lanes value = Vector::load(values + i0);
        const Lanes d = squares ? Vector::sqrt(value) : value;
        const Lanes combined = Vector::add(Vector::load(lane_spatial + i0), Vector::mul(factor, d));
        const Lanes best = Vector::load_where(inside, best_at);
        // A claim from above, and a tie with a higher-index holder; the two
        // are never the same lane. The labels of the rare ties lane by lane.
        const Vector::mask above = Vector::both(inside, Vector::greater(best, combined));
        const unsigned tie = Vector::bits(
            Vector::both(inside, Vector::both(Vector::equal(best, combined), Vector::less(best, largest))));
        if (Vector::bits(above) != 0) {
            Vector::store_where(above, best_at, combined);
            Vector::store_label_where(above, label_at, s.k);
        }
        if (tie == 0) continue;
        double lane_combined[lane_width];
        Vector::store(lane_combined, combined);
        for (int32_t j = 0; tie >> j != 0; ++j) {
            if (((tie >> j) & 1u) != 0 && s.k < label_at[j]) {
                best_at[j] = lane_combined[j];
                label_at[j] = s.k;
            }
        }
    }
}

// The cosines sums[i] / (seed_norm * pixel_norm) of lanes lo .. hi - 1 from
// their dot products (the other lanes of the vectors get whatever their
// operations give).
void lane_cosines(const AssignmentInput& in, int64_t first_pixel, const SeedLanes& s, double seed_norm,
                  const double* sums, double* cosines) {
    const Vector::type norm = Vector::broadcast(seed_norm);
    for (int32_t i0 = s.lo / lane_width * lane_width; i0 < s.hi; i0 += lane_width) {
        const Vector::type pixel_norm = Vector::load_where(window_lanes(i0, s.lo, s.hi), in.pixel_norm + first_pixel + i0);
        Vector::store(cosines + i0, Vector::div(Vector::load(sums + i0), Vector::mul(norm, pixel_norm)));
    }
}
