// The corrected quotient of the 8- and 16-bit integer readers (read_fused.h)
// against the division, for every value -32768 .. 65535 and every scale
// 1 .. 65535: the readers may use it only because no pair differs. The
// scales are shared out over threads; each thread's pairs run four at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/readers/read_fused.h"
#include "engine/simd/simd_level.h"

namespace {

TEST(FusedQuotient, EqualsTheDivisionForEverySixteenBitValueAndScale) {
    if (fused_quotient_reader(tavlin::element_int16) == nullptr || !fused_multiply_add_available()) {
        GTEST_SKIP() << "no fused-quotient readers in this build or on this processor";
    }
    const int32_t threads = static_cast<int32_t>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    // Scales in blocks taken as they come, so that a thread the machine
    // starves holds up no more than its block.
    constexpr int32_t block = 512;
    std::atomic<int32_t> next(1);
    std::atomic<int64_t> mismatches(0);
    std::vector<std::thread> team;
    for (int32_t t = 0; t < threads; ++t) {
        team.emplace_back([&] {
            for (int32_t first = next.fetch_add(block); first <= fused_quotient_largest_scale;
                 first = next.fetch_add(block)) {
                const int32_t end = std::min(first + block, fused_quotient_largest_scale + 1);
                mismatches += fused_quotient_mismatches(first, end);
            }
        });
    }
    for (std::thread& thread : team) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The check itself finds a quotient that is off: with the scale's reciprocal
// not corrected (x * r alone) many pairs differ, which the same comparison
// must count; a check that counted nothing would pass the test above too.
TEST(FusedQuotient, TheCheckCountsWhatDiffers) {
    if (fused_quotient_reader(tavlin::element_int16) == nullptr || !fused_multiply_add_available()) {
        GTEST_SKIP() << "no fused-quotient readers in this build or on this processor";
    }
    EXPECT_GT(uncorrected_quotient_mismatches(3, 50), 0);
}

}  // namespace
