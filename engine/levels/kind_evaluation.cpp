#include "../simd/fp_rules.h"

#include "kind_evaluation.h"

#include "../kinds/distance_kinds.h"

// Both from the kind's row of the table; a number outside it reads neither.
bool reads_blocks(DistanceKind kind) {
    const DistanceKindInfo* info = find_distance_kind(kind);
    return info != nullptr && info->reads_blocks;
}

bool reads_distributions(DistanceKind kind) {
    const DistanceKindInfo* info = find_distance_kind(kind);
    return info != nullptr && info->needs_distributions;
}
