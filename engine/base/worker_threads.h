// Running one task on several threads, the calling thread among them, and
// meeting points between the phases of such a task.
#ifndef TAVLIN_ENGINE_WORKER_THREADS_H
#define TAVLIN_ENGINE_WORKER_THREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "../simd/fp_state.h"
#include "../simd/simd_support.h"

#ifdef TAVLIN_HAVE_SSE2
#include <emmintrin.h>
#endif

// A meeting point for `count` threads, used again and again. A thread that
// arrives early first watches the round number for a short while, since the
// others usually follow within microseconds and waking a sleeping thread
// costs more than that; only then does it sleep until the last one wakes it.
struct PhaseBarrier {
    std::mutex lock;
    std::condition_variable wake;
    int32_t count = 1;
    std::atomic<int32_t> waiting{0};
    std::atomic<int64_t> generation{0};
};

// How long an early thread watches before it sleeps.
constexpr std::chrono::microseconds barrier_watch_time(100);

// A short pause inside a watching loop, easing the load on the core's sibling.
inline void watch_pause() {
#ifdef TAVLIN_HAVE_SSE2
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Returns once all barrier.count threads have called it in this round, with
// everything each wrote before its call visible to all. Assumes every one of
// them calls it the same number of times.
inline void barrier_wait(PhaseBarrier& barrier) {
    // The round cannot end before this thread arrives, so the number read here
    // is this round's.
    const int64_t generation = barrier.generation.load(std::memory_order_acquire);
    if (barrier.waiting.fetch_add(1, std::memory_order_acq_rel) + 1 == barrier.count) {
        // The next round's arrivals all come after they see the new number,
        // so the count is back at 0 by then.
        barrier.waiting.store(0, std::memory_order_relaxed);
        {
            // Under the lock, so that a thread between its last look and its
            // sleep cannot miss the change.
            std::lock_guard<std::mutex> guard(barrier.lock);
            barrier.generation.store(generation + 1, std::memory_order_release);
        }
        barrier.wake.notify_all();
        return;
    }
    const auto watch_end = std::chrono::steady_clock::now() + barrier_watch_time;
    for (int32_t look = 1;; ++look) {
        if (barrier.generation.load(std::memory_order_acquire) != generation) return;
        watch_pause();
        if (look % 64 == 0 && std::chrono::steady_clock::now() >= watch_end) break;
    }
    std::unique_lock<std::mutex> guard(barrier.lock);
    barrier.wake.wait(guard, [&] { return barrier.generation.load(std::memory_order_acquire) != generation; });
}

// Calls task(t, count) for every t in 0 .. count - 1 at the same time, t = 0 on
// the calling thread and the others on threads of their own, and returns when
// all are done; each task runs in the engine's floating-point state
// (fp_state.h), whatever its thread's was. count is thread_count, or fewer if threads cannot be started;
// barrier.count is set to it before any task begins, so the tasks may meet at
// the barrier. Assumes thread_count >= 1 and the barrier is not in use.
template <typename Task>
void run_together(int32_t thread_count, PhaseBarrier& barrier, const Task& task) {
    if (thread_count <= 1) {
        barrier.count = 1;
        const EngineFloatingPoint state;
        task(0, 1);
        return;
    }
    std::mutex gate_lock;
    std::condition_variable gate;
    int32_t count = 0;  // 0 until every thread that could start has started
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<size_t>(thread_count - 1));
        for (int32_t t = 1; t < thread_count; ++t) {
            workers.emplace_back([&, t] {
                int32_t known = 0;
                {
                    std::unique_lock<std::mutex> guard(gate_lock);
                    gate.wait(guard, [&] { return count != 0; });
                    known = count;
                }
                const EngineFloatingPoint state;
                task(t, known);
            });
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    const int32_t started = static_cast<int32_t>(workers.size()) + 1;
    barrier.count = started;
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        count = started;
    }
    gate.notify_all();
    {
        const EngineFloatingPoint state;
        task(0, started);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

#endif
