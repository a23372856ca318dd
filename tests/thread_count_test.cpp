#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/base/thread_count.h"
#include "engine/base/worker_threads.h"
#include "environment.h"

namespace {

TEST(ThreadCount, ParsesOnlyPositiveDecimalNumbers) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {nullptr, 0}, {"", 0},       {"0", 0},     {"1", 1},   {"7", 7},       {"007", 7},
        {"-3", 0},    {"+3", 0},     {" 3", 0},    {"3 ", 0},  {"2.5", 0},     {"abc", 0},
        {"256", 256}, {"257", 256},  {"99999999999999999999999", 256},         {"1e3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
        EXPECT_EQ(parse_thread_count(c.text), c.expected);
    }
}

// The setting is honoured but never exceeds one thread per row or per 65536
// image values; without a valid setting every hardware thread is the default.
TEST(ThreadCount, FollowsTheSettingAndTheImageSize) {
    set_environment("TAVLIN_NUM_THREADS", "1");
    EXPECT_EQ(choose_thread_count(1000, 1000, 100), 1);
    set_environment("TAVLIN_NUM_THREADS", "6");
    EXPECT_EQ(choose_thread_count(1000, 1000, 100), 6);
    EXPECT_EQ(choose_thread_count(1000, 4, 100), 4);
    EXPECT_EQ(choose_thread_count(256, 256, 3), 3);
    EXPECT_EQ(choose_thread_count(10, 10, 10), 1);
    EXPECT_EQ(choose_thread_count(0, 0, 0), 1);
    EXPECT_EQ(choose_thread_count(2000000, 1000, 0), 6);
    set_environment("TAVLIN_NUM_THREADS", "many");
    const int32_t hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
    const int32_t expected = hardware < 1 ? 1 : (hardware > maximum_thread_count ? maximum_thread_count : hardware);
    EXPECT_EQ(choose_thread_count(4000, 4000, 100), expected);
    set_environment("TAVLIN_NUM_THREADS", nullptr);
    EXPECT_EQ(choose_thread_count(4000, 4000, 100), expected);
}

// Every round, each thread writes its slot, meets the others, then reads every
// slot: a barrier that let a thread through early, or late into the next round,
// shows a slot from another round. In some rounds one thread arrives well after
// the others have stopped watching and gone to sleep, so the waking path runs
// too; a lost wake-up would hang the test.
TEST(PhaseBarrier, HoldsEveryThreadUntilTheRoundIsComplete) {
    constexpr int32_t threads = 7;
    constexpr int32_t rounds = 300;
    std::vector<int32_t> slot(threads, -1);
    std::atomic<int32_t> wrong(0);
    std::atomic<int32_t> started(0);
    PhaseBarrier barrier;
    run_together(threads, barrier, [&](int32_t t, int32_t count) {
        started.fetch_add(1);
        for (int32_t round = 0; round < rounds; ++round) {
            if (round % 50 == 7 && t == round % count) {
                std::this_thread::sleep_for(3 * barrier_watch_time);
            }
            slot[t] = round;
            barrier_wait(barrier);
            for (int32_t other = 0; other < count; ++other) {
                if (slot[other] != round) wrong.fetch_add(1);
            }
            barrier_wait(barrier);
        }
    });
    EXPECT_EQ(started.load(), threads);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
