// The kind table's choices as texts, for the front ends' error messages.
// Apart from distance_kinds.h so that the vector levels' units, which include
// that header, include no header beyond the freestanding ones.
#ifndef TAVLIN_ENGINE_DISTANCE_KIND_TEXTS_H
#define TAVLIN_ENGINE_DISTANCE_KIND_TEXTS_H

#include <string>

// The choices a front end offers, for its error texts: "'euclidean', 'sam',
// 'sid', 'sidtan' or 1 to 4" (each kind's own name, then the numbers).
std::string distance_kind_choices();

// The numbers with their kinds in words, for the bare module's error text:
// "1 (Euclidean), 2 (spectral angle), ... or 4 (...)".
std::string distance_kind_numbers();

#endif
