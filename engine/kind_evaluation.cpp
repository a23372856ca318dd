#include "fp_rules.h"

#include "kind_evaluation.h"


bool reads_blocks(DistanceKind kind) {
    return kind == euclidean_kind || kind == angle_kind || kind == divergence_tangent_kind;
}

bool reads_distributions(DistanceKind kind) { return kind == divergence_kind || kind == divergence_tangent_kind; }
