// The scalar terms of one (pixel, seed) pair, compiled in every unit that
// runs pairs: each level's unit (level_unit.h) and the scalar divergences
// (kind_evaluation.cpp), each inside a namespace of its own, so that no unit
// links another's copy (see level_unit.h). No include guard, on purpose.
// Needs TAVLIN_SQRT (level_math.h) and DBL_MAX (<cfloat>).

inline double square_root(double x) { return TAVLIN_SQRT(x); }

// Lets seed k claim pixel p when the combined distance spatial + (1 - m) * d
// is below the pixel's best so far, or equal to a best that a seed of higher
// index set in this iteration. Whatever order the seeds come in, the pixel so
// ends with the lowest-index seed among those at the smallest distance, as a
// sweep in index order with a strict greater-than test gives it; NaN, +inf and
// the largest finite double never claim.
inline void offer(const AssignmentInput& in, int64_t p, int32_t k, double spatial, double d) {
    const double combined = spatial + in.spectral_factor * d;
    const double best = in.best_distance[p];
    if (best > combined || (best == combined && best < DBL_MAX && k < in.labels[p])) {
        in.best_distance[p] = combined;
        in.labels[p] = k;
    }
}

// The spatial term r * (m / S) of pixel column x against a seed at column sx,
// dy = y - sy rows away; r = sqrt(dx*dx + dy*dy), dx from the pixel's scene
// column.
inline double spatial_term(const AssignmentInput& in, int32_t x, double dy, double sx) {
    const double dx = static_cast<double>(in.x0 + x) - sx;
    const double r = square_root(dx * dx + dy * dy);
    return r * in.spatial_factor;
}
