/*
 * Fills a PixelReader in two steps: scale, floor, mask and read function first, then data and
 * strides, which point at the caller's cube or at a copy held by the workspace.
 */
#include "../simd/fp_rules.h"

#include "own_type_reader.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "level_check.h"

namespace tavlin {

void prefer_huge_pages(void* block, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(1) << 21;
    // The start rounds up and the end down to 2 MiB, keeping the advice inside the block: 4 MiB at
    // address 3 MiB gives 4 to 6 MiB, 1 MiB there gives nothing.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

PixelReader own_type_reader(const CubeSource& cube, const CubePreparation& plan, SimdLevel level, int32_t threads,
                            Workspace& workspace, PassStop* stop) {
    PixelReader reader;
    reader.type = cube.type;
    reader.W = cube.W;
    reader.B = cube.B;
    reader.scale = plan.scale;
    reader.apply_floor = plan.apply_floor;
    reader.floor_value = plan.floor_value;
    reader.mask = cube.mask;
    reader.read = choose_pixel_reader(cube.type, plan.scale, level, process_level_verdicts());
    // With one band the band stride is never stepped, so its value does not matter.
    if (cube.B <= 1 || cube.band_stride == 1) {
        reader.data = cube.data;
        reader.x_stride = cube.x_stride;
        reader.y_stride = cube.y_stride;
        return reader;
    }
    const int64_t values = static_cast<int64_t>(cube.W) * cube.H * cube.B;
    uint8_t* copy = workspace.array<uint8_t>(values * element_size(cube.type));
    // Must precede the copy, whose writes first touch the pages.
    prefer_huge_pages(copy, static_cast<uint64_t>(values) * static_cast<uint64_t>(element_size(cube.type)));
    copy_in_pixel_order(cube, copy, threads, stop);
    reader.data = copy;
    reader.x_stride = cube.B;
    reader.y_stride = static_cast<int64_t>(cube.W) * cube.B;
    return reader;
}

}  // namespace tavlin
