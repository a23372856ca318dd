// The distance kinds as hosts see them: their numbers (1 .. kind_count()),
// the names the front ends accept, and the default spatial weight. Each
// comes from the engine's one table of kinds.
#ifndef TAVLIN_PUBLIC_KINDS_H
#define TAVLIN_PUBLIC_KINDS_H

#include <cstdint>

namespace tavlin {

// The number of kinds; kinds are numbered 1 .. kind_count().
int32_t kind_count();

// Whether `kind` is a kind's number.
bool is_kind(int32_t kind);

// The front ends' name of a kind ("euclidean", ...); null for a number that
// is no kind.
const char* kind_name(int32_t kind);

// The front ends' default spatial weight of a kind for a cube of `bands`
// bands (0 or more). Assumes is_kind(kind).
double default_weight(int32_t kind, int32_t bands);

}  // namespace tavlin

#endif
