/*
 * Builds the list of vector levels from the enumeration's own range and turns a level without
 * kernels, or one that cannot run here, into the text with which LevelTest::SetUp skips a test.
 */
#include "level_tests.h"

#include "engine/levels/level_kernels.h"

std::vector<SimdLevel> every_level() {
    std::vector<SimdLevel> levels;
    for (int32_t l = simd_portable; l < simd_level_count; ++l) levels.push_back(static_cast<SimdLevel>(l));
    return levels;
}

std::vector<SimdLevel> every_level_above_portable() {
    std::vector<SimdLevel> levels = every_level();
    // Relies on every_level() starting at simd_portable: the first entry is the one dropped.
    levels.erase(levels.begin());
    return levels;
}

std::string why_level_cannot_run(SimdLevel level) {
    if (level_kernels(level) == nullptr) return std::string("this build has no ") + simd_level_name(level) + " kernels";
    if (!simd_level_available(level)) {
        return std::string("this processor or its operating system does not run ") + simd_level_name(level);
    }
    return "";
}

std::string level_test_name(const testing::TestParamInfo<SimdLevel>& info) { return simd_level_name(info.param); }
