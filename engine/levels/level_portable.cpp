// The portable level's unit: plain C++, compiled with the build's own flags
// on every platform (see level_unit.h).
#include "../simd/fp_rules.h"

#define TAVLIN_UNIT_LEVEL 0
#define TAVLIN_UNIT_NAMESPACE portable_level
#define TAVLIN_UNIT_TABLE portable_level_kernels
#include "level_unit.h"
