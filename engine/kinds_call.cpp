// The public view of the kinds (tavlin/kinds.h), read from the table.
#include "include/tavlin/kinds.h"

#include "distance_kinds.h"

namespace tavlin {

int32_t kind_count() { return ::kind_count; }

bool is_kind(int32_t kind) { return find_distance_kind(kind) != nullptr; }

const char* kind_name(int32_t kind) {
    const DistanceKindInfo* info = find_distance_kind(kind);
    return info == nullptr ? nullptr : info->name;
}

double default_weight(int32_t kind, int32_t bands) { return default_spatial_weight(*find_distance_kind(kind), bands); }

}  // namespace tavlin
