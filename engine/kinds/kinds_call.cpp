// The public view of the kinds (tavlin/kinds.h), read from the table.
#include "../include/tavlin/kinds.h"

#include "distance_kinds.h"
#include "distance_kind_texts.h"

namespace tavlin {

int32_t kind_count() { return ::kind_count; }

int32_t front_end_kind() { return front_end_default_kind; }

int32_t request_kind() { return request_default_kind; }

bool is_kind(int32_t kind) { return find_distance_kind(kind) != nullptr; }

const char* kind_name(int32_t kind) {
    const DistanceKindInfo* info = find_distance_kind(kind);
    return info == nullptr ? nullptr : info->name;
}

double default_weight(int32_t kind, int32_t bands) { return default_spatial_weight(*find_distance_kind(kind), bands); }

int32_t kind_named(const char* name) {
    const DistanceKindInfo* info = find_distance_kind_named(name);
    return info == nullptr ? 0 : info->number;
}

bool kind_floors_low_values(int32_t kind) { return find_distance_kind(kind)->floors_low_values; }

const char* kind_one_band_note(int32_t kind) { return find_distance_kind(kind)->one_band_note; }

std::string kind_choices() { return distance_kind_choices(); }

std::string kind_numbers_text() { return distance_kind_numbers(); }

}  // namespace tavlin
