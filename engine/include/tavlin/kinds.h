// The distance kinds as hosts see them: their numbers (1 .. kind_count()),
// the names the front ends accept, the default kinds, the default spatial
// weight and the one-band warning's text. Each comes from the engine's one
// table of kinds.
#ifndef TAVLIN_PUBLIC_KINDS_H
#define TAVLIN_PUBLIC_KINDS_H

#include <cstdint>
#include <string>

namespace tavlin {

// The number of kinds; kinds are numbered 1 .. kind_count().
int32_t kind_count();

// The kind a front end (the M functions, the Python package, the command)
// uses when its caller names none: 2, the spectral angle.
int32_t front_end_kind();

// The kind of an engine request (SegmentOptions) and of the C interface's
// default options: 1, the Euclidean distance. Why the two differ is said
// with the kind table (distance_kinds.h).
int32_t request_kind();

// Whether `kind` is a kind's number.
bool is_kind(int32_t kind);

// The front ends' name of a kind ("euclidean", ...); null for a number that
// is no kind.
const char* kind_name(int32_t kind);

// The front ends' default spatial weight of a kind for a cube of `bands`
// bands (0 or more). Assumes is_kind(kind).
double default_weight(int32_t kind, int32_t bands);

// The kind a front end's name stands for (its name in any letter case), or 0
// when no kind has that name.
int32_t kind_named(const char* name);

// The floor rule: whether the front ends' 'floor' applies to a kind (the
// kinds that take logarithms of the values). Assumes is_kind(kind).
bool kind_floors_low_values(int32_t kind);

// Why a one-band cube gives a plain grid with a kind ("the angle between two
// one-band spectra is always 0, so the superpixels follow the seed grid, not
// the values"): the text of every host's warning, which adds the kind given
// and its own way of naming the Euclidean distance; null for a kind that
// tells one-band pixels apart. Assumes is_kind(kind).
const char* kind_one_band_note(int32_t kind);

// The choices for a front end's error text: "'euclidean', 'sam', 'sid',
// 'sidtan' or 1 to 4".
std::string kind_choices();

// The numbers with their kinds in words, for the bare module's error text:
// "1 (Euclidean), 2 (spectral angle), ... or 4 (...)".
std::string kind_numbers_text();

}  // namespace tavlin

#endif
