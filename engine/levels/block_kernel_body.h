// The block kernels, written once for every level and compiled in every
// level's unit (level_unit.h, inside the level's namespace, over its
// `Vector`; no include guard, on purpose). A kernel's sums are the same at
// every width: a lane is one (pixel, seed) pair with its own running sum in
// band order.

// Asks for the cache line at cursor.next ahead of its use and moves it on by
// a line, never past end; does nothing once it is there.
inline void prefetch_line(PrefetchCursor& cursor) {
    if (cursor.next >= cursor.end) return;
#if TAVLIN_UNIT_LEVEL >= 1
    _mm_prefetch(reinterpret_cast<const char*>(cursor.next), _MM_HINT_T1);
#elif defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(cursor.next, 0, 2);
#endif
    cursor.next = cursor.end - cursor.next > 8 ? cursor.next + 8 : cursor.end;
}

typedef Vector::type Lanes;
// Vectors per block.
constexpr int C = block_lanes / Vector::width;
static_assert(C * Vector::width == block_lanes, "whole vectors per block");

// Chain q is block blocks[q] against the seed spectrum seeds[q] (seeds[0]
// for every chain with shared_seed), into outs[q] with the limits limits[q]
// (limits null: no stops), from band first_band on with the running sums
// `initial` (null: from band 0 with sums of 0), C vectors a chain. The chains
// are independent (pixel, seed) lanes, so running several at once changes no
// sum. At a check, chains whose lanes are all beaten get NaN and drop out
// while the others go on with their running sums, so a chain that some lane
// keeps going does not keep the others going.
template <int NB, bool squares, bool shared_seed>
void block_run(const double* const* blocks, const double* const* seeds, double* const* outs,
                                    const double* const* limits, int32_t B, int32_t first_band, const Lanes* initial,
                                    PrefetchCursor& ahead);

// block_run for 1 .. 4 chains.
template <bool squares, bool shared_seed>
void run_chains(int count, const double* const* blocks, const double* const* seeds,
                                     double* const* outs, const double* const* limits, int32_t B, int32_t first_band,
                                     const Lanes* initial, PrefetchCursor& ahead) {
    switch (count) {
        case 4:
            block_run<4, squares, shared_seed>(blocks, seeds, outs, limits, B, first_band, initial, ahead);
            break;
        case 3:
            block_run<3, squares, shared_seed>(blocks, seeds, outs, limits, B, first_band, initial, ahead);
            break;
        case 2:
            block_run<2, squares, shared_seed>(blocks, seeds, outs, limits, B, first_band, initial, ahead);
            break;
        default:
            block_run<1, squares, shared_seed>(blocks, seeds, outs, limits, B, first_band, initial, ahead);
            break;
    }
}

// The beaten chains of a run (bit q: chain q) get NaN; the others go on from
// band next_band with their running sums.
template <int NB, bool squares, bool shared_seed>
void drop_beaten(unsigned beaten_chains, const double* const* block, const double* const* seed,
                                      double* const* outs, const double* const* limits, int32_t B,
                                      int32_t next_band, const Lanes* sum, PrefetchCursor& ahead) {
    const double* rest_blocks[NB];
    const double* rest_seeds[NB];
    double* rest_outs[NB];
    const double* rest_limits[NB];
    Lanes rest_sums[NB * C];
    int rest = 0;
    for (int q = 0; q < NB; ++q) {
        if ((beaten_chains >> q) & 1u) {
            for (int32_t j = 0; j < block_lanes; ++j) outs[q][j] = quiet_nan;
            continue;
        }
        rest_blocks[rest] = block[q];
        rest_seeds[rest] = seed[q];
        rest_outs[rest] = outs[q];
        rest_limits[rest] = limits[q];
        for (int c = 0; c < C; ++c) rest_sums[rest * C + c] = sum[q * C + c];
        ++rest;
    }
    if (rest > 0) {
        run_chains<squares, shared_seed>(rest, rest_blocks, rest_seeds, rest_outs, rest_limits, B, next_band,
                                         rest_sums, ahead);
    }
}

template <int NB, bool squares, bool shared_seed>
void block_run(const double* const* blocks, const double* const* seeds, double* const* outs,
                                    const double* const* limits, int32_t B, int32_t first_band, const Lanes* initial,
                                    PrefetchCursor& ahead) {
    // Local copies, so that stepping the prefetch cursor cannot be taken to
    // change the block pointers.
    const double* block[NB];
    const double* seed[NB];
    for (int q = 0; q < NB; ++q) {
        block[q] = blocks[q];
        seed[q] = seeds[shared_seed ? 0 : q];
    }
    PrefetchCursor cursor = ahead;
    Lanes sum[NB * C];
    for (int v = 0; v < NB * C; ++v) sum[v] = initial != nullptr ? initial[v] : Vector::zero();
    for (int32_t b = first_band; b < B; ++b) {
        // One line a band, so that the requests are spread over the segment's
        // runs rather than all waiting for the core's few outstanding-miss
        // slots in its first run; what is left when the segment ends is
        // requested then (see assign_segment).
        prefetch_line(cursor);
        const Lanes shared = Vector::broadcast(seed[0][b]);
        for (int q = 0; q < NB; ++q) {
            const Lanes s = shared_seed ? shared : Vector::broadcast(seed[q][b]);
            const double* band = block[q] + static_cast<int64_t>(b) * block_lanes;
            for (int c = 0; c < C; ++c) {
                const Lanes pixel = Vector::load(band + c * Vector::width);
                if (squares) {
                    const Lanes difference = Vector::sub(pixel, s);
                    sum[q * C + c] = Vector::add(sum[q * C + c], Vector::mul(difference, difference));
                } else {
                    sum[q * C + c] = Vector::add(sum[q * C + c], Vector::mul(pixel, s));
                }
            }
        }
        if (squares && limits != nullptr && (b + 1) % square_check_bands == 0) {
            unsigned beaten_chains = 0;
            for (int q = 0; q < NB; ++q) {
                bool beaten = true;
                for (int c = 0; c < C; ++c) beaten &= Vector::none_below(sum[q * C + c], limits[q] + c * Vector::width);
                if (beaten) beaten_chains |= 1u << q;
            }
            if (beaten_chains == 0) continue;
            ahead = cursor;
            drop_beaten<NB, squares, shared_seed>(beaten_chains, block, seed, outs, limits, B, b + 1, sum, ahead);
            return;
        }
    }
    for (int q = 0; q < NB; ++q) {
        for (int c = 0; c < C; ++c) Vector::store(outs[q] + c * Vector::width, sum[q * C + c]);
    }
    ahead = cursor;
}

// The blocks of lanes run.lo .. run.hi - 1 against one seed, in runs of up
// to blocks_per_run blocks.
template <bool squares>
void segment_sums(const SegmentRun& run, PrefetchCursor& ahead) {
    constexpr int32_t most = blocks_per_run(unit_level);
    for (int32_t i0 = run.lo / block_lanes * block_lanes; i0 < run.hi;) {
        const int32_t left = (run.hi - i0 + block_lanes - 1) / block_lanes;
        const int32_t count = left < most ? left : most;
        const double* blocks[most];
        double* outs[most];
        const double* limits[most];
        for (int32_t q = 0; q < count; ++q) {
            const int32_t lane = i0 + q * block_lanes;
            blocks[q] = run.raw + static_cast<int64_t>(lane) * run.B;
            outs[q] = run.sums + lane;
            limits[q] = run.limit != nullptr ? run.limit + lane : nullptr;
        }
        run_chains<squares, true>(count, blocks, &run.seed, outs, run.limit != nullptr ? limits : nullptr, run.B, 0,
                                  nullptr, ahead);
        i0 += count * block_lanes;
    }
}

// Every touched block of every seed of the group is one chain, up to four
// chains to a run: sums of squares (with the group's limits, if any) or dot
// products.
template <bool squares>
void group_sums(const SeedGroupRun& run, PrefetchCursor& ahead) {
    constexpr int most = 4;
    const double* blocks[most];
    const double* seeds[most];
    double* outs[most];
    const double* limits[most];
    const bool may_stop = squares && run.limit[0] != nullptr;
    int chains = 0;
    for (int32_t s = 0; s < run.count; ++s) {
        for (int32_t i0 = run.lo[s] / block_lanes * block_lanes; i0 < run.hi[s]; i0 += block_lanes) {
            blocks[chains] = run.raw + static_cast<int64_t>(i0) * run.B;
            seeds[chains] = run.seed[s];
            outs[chains] = run.sums[s] + i0;
            limits[chains] = may_stop ? run.limit[s] + i0 : nullptr;
            ++chains;
            const bool last = s + 1 == run.count && i0 + block_lanes >= run.hi[s];
            if (chains == most || last) {
                run_chains<squares, false>(chains, blocks, seeds, outs, may_stop ? limits : nullptr, run.B, 0,
                                           nullptr, ahead);
                chains = 0;
            }
        }
    }
}

void seed_group_sums(const SeedGroupRun& run, PrefetchCursor& ahead) { group_sums<true>(run, ahead); }
