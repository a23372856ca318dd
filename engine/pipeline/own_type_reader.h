// The reader through which a call reads a cube in its own class, shared by
// the whole-scene call (segment_cube.cpp) and the windows of a larger scene
// (tiles.cpp), so that both read the same values by the same loops.
#ifndef TAVLIN_ENGINE_OWN_TYPE_READER_H
#define TAVLIN_ENGINE_OWN_TYPE_READER_H

#include <cstdint>

#include "../base/scratch.h"
#include "../readers/pixel_reader.h"
#include "../readers/prepare_cube.h"
#include "../simd/simd_level.h"

namespace tavlin {

// Asks for huge pages over fresh memory the engine writes once right away
// (Linux grants them on request), sparing most of the page faults of that
// first touch. A hint only; a refusal changes nothing.
void prefer_huge_pages(void* block, uint64_t bytes);

// The reader of a cube whose values the engine reads in its own class, with
// the plan's scale and floor: in place when its bands lie next to each
// other, else from a copy in its own class in the engine's pixel order (a
// host's band-sequential cube), written on the call's threads. The reader's
// loops are those of the call's level, or the fused-quotient ones
// (choose_pixel_reader, level_check.h). The copy asks stop between its
// blocks (copy_in_pixel_order); when stop->stopped the reader's values are
// incomplete.
PixelReader own_type_reader(const CubeSource& cube, const CubePreparation& plan, SimdLevel level, int32_t threads,
                            Workspace& workspace, PassStop* stop = nullptr);

}  // namespace tavlin

#endif
