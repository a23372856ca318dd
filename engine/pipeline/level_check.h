// The check that every vector level wider than portable gives the portable
// level's bits before it is trusted, and the choice of the level a call runs.
//
// On a process's first segmentation each level the build compiles and the
// processor runs is run on a small built-in case (level_check.cpp) and must
// match the portable level bit for bit; a level that does not is never used.
// The verdicts are computed once (std::call_once) and never change: they are
// the one piece of process-wide state the engine keeps. TAVLIN_SIMD_LEVEL
// (portable, sse2, avx2 or avx512), read at the same time, caps the level of
// every call that does not ask for one (a test switch; a level the processor
// lacks or that failed the check never runs, whatever it says).
#ifndef TAVLIN_ENGINE_LEVEL_CHECK_H
#define TAVLIN_ENGINE_LEVEL_CHECK_H

#include <cstdint>

#include "../readers/pixel_reader.h"
#include "../simd/simd_level.h"
#include "../base/superpixel.h"

struct LevelKernels;

struct LevelVerdicts {
    bool usable[simd_level_count];  // the build has it, the processor runs it, it passed; portable always
    SimdLevel forced;               // TAVLIN_SIMD_LEVEL's level, or simd_best when unset or not a level name
    double check_seconds;           // the time the check took
    // The fused-quotient readers (read_fused.h): the build has them, the
    // processor runs them and they gave the portable readers' values.
    bool fused_quotient;
};

// Whether `candidate` gives the bits of `portable` on the built-in case: a
// whole clustering of each of the four kinds (labels and seeds), the block
// sums, the seed update, and a probe that shows a fused multiply-add. The
// tests hand in tables made to differ. Assumes the processor runs both.
bool level_matches_portable(const LevelKernels& candidate, const LevelKernels& portable);

// The reader a call at `level` reads a cube of the class through with the
// reader's scale: the fused-quotient one for the 8- and 16-bit integer
// classes at a whole scale of 2 to 65535 when the verdicts trust it and the
// level is AVX2 or wider (so that a level cap turns it off too), else the
// level's own. Assumes a class of read_type_index and a compiled level.
PixelRead choose_pixel_reader(tavlin::ElementType type, double scale, SimdLevel level, const LevelVerdicts& verdicts);

// This process's verdicts, computed on first use.
const LevelVerdicts& process_level_verdicts();

// The level a call runs: `requested` (simd_best: the forced level if any,
// else the widest), never above `ceiling`, and then the widest usable level
// at or below that.
SimdLevel choose_simd_level(SimdLevel requested, SimdLevel ceiling, const LevelVerdicts& verdicts);

// The level named by `text` ("portable", "sse2", "avx2", "avx512"); simd_best
// for null, empty or any other text.
SimdLevel parse_simd_level(const char* text);

// The level a call of this process that asks for none runs (before its
// kind's ceiling, distance_kinds.cpp): the widest usable level, or the
// forced one.
SimdLevel process_simd_level();

// The level this process runs for a call of `kind` at `requested`: within
// the kind's widest_level (see distance_kinds.h). Assumes a kind in
// 1 .. kind_count.
SimdLevel call_simd_level(DistanceKind kind, SimdLevel requested);

#endif
