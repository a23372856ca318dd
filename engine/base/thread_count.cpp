/*
 * Takes a thread count from the environment setting or the hardware, then lowers it to suit the
 * image's size and rows.
 */
#include "../simd/fp_rules.h"

#include "thread_count.h"

#include <cstdlib>
#include <thread>

namespace {

// Image values per thread below which another thread costs more than it saves.
constexpr int64_t values_per_thread = 65536;

}  // namespace

int32_t parse_thread_count(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    int64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        value = value * 10 + (*c - '0');
        // Clamping at each digit keeps value from overflowing on long text, while the loop runs on
        // so that a later non-digit still gives 0.
        if (value > maximum_thread_count) {
            value = maximum_thread_count + 1;
        }
    }
    if (value < 1) {
        return 0;
    }
    return value > maximum_thread_count ? maximum_thread_count : static_cast<int32_t>(value);
}

int32_t choose_thread_count(int32_t W, int32_t H, int32_t B) {
    int64_t threads = parse_thread_count(std::getenv("TAVLIN_NUM_THREADS"));
    if (threads == 0) {
        threads = static_cast<int64_t>(std::thread::hardware_concurrency());
        if (threads > maximum_thread_count) threads = maximum_thread_count;
        if (threads < 1) threads = 1;
    }
    const int64_t values = static_cast<int64_t>(W) * H * (B > 1 ? B : 1);
    // Rounds down: 200 x 100 pixels of 10 bands are 200000 values, so at most 3 threads; an image
    // under 65536 values gives 0, raised to 1 below.
    const int64_t by_size = values / values_per_thread;
    if (threads > by_size) threads = by_size;
    if (threads > H) threads = H;
    if (threads < 1) threads = 1;
    return static_cast<int32_t>(threads);
}
