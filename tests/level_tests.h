// Tests written once for every vector level: a value-parameterised
// GoogleTest suite whose parameter is the level. Each suite derives its
// fixture from LevelTest and is instantiated with TAVLIN_AT_EVERY_LEVEL (or
// TAVLIN_AT_EVERY_LEVEL_ABOVE_PORTABLE, for tests that compare a level with
// the portable one), so that its tests are named
// Level/<Suite>.<Test>/<level> and a new level in simd_level.h is tested
// without a new test. A level this build or this processor lacks is
// skipped, with the reason, before the test's body runs.
#ifndef TAVLIN_TESTS_LEVEL_TESTS_H
#define TAVLIN_TESTS_LEVEL_TESTS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/simd/simd_level.h"

// Every level simd_level.h names, portable first.
std::vector<SimdLevel> every_level();

// Every level but the portable one.
std::vector<SimdLevel> every_level_above_portable();

// Why this process cannot run `level` (the build has no kernels for it, or
// the processor or its operating system lacks it); empty when it can.
std::string why_level_cannot_run(SimdLevel level);

// The level's name, as the test name's last part.
std::string level_test_name(const testing::TestParamInfo<SimdLevel>& info);

class LevelTest : public testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        const std::string reason = why_level_cannot_run(GetParam());
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
    SimdLevel level() const { return GetParam(); }
};

#define TAVLIN_AT_EVERY_LEVEL(suite) \
    INSTANTIATE_TEST_SUITE_P(Level, suite, testing::ValuesIn(every_level()), level_test_name)
#define TAVLIN_AT_EVERY_LEVEL_ABOVE_PORTABLE(suite) \
    INSTANTIATE_TEST_SUITE_P(Level, suite, testing::ValuesIn(every_level_above_portable()), level_test_name)

#endif
