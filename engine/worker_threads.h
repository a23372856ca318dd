// Running one task on several threads, the calling thread among them, and
// meeting points between the phases of such a task.
#ifndef TAVLIN_ENGINE_WORKER_THREADS_H
#define TAVLIN_ENGINE_WORKER_THREADS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// A meeting point for `count` threads, used again and again.
struct PhaseBarrier {
    std::mutex lock;
    std::condition_variable wake;
    int32_t count = 1;
    int32_t waiting = 0;
    int64_t generation = 0;
};

// Returns once all barrier.count threads have called it in this round.
// Assumes every one of them calls it the same number of times.
inline void barrier_wait(PhaseBarrier& barrier) {
    std::unique_lock<std::mutex> guard(barrier.lock);
    const int64_t generation = barrier.generation;
    if (++barrier.waiting == barrier.count) {
        barrier.waiting = 0;
        ++barrier.generation;
        barrier.wake.notify_all();
        return;
    }
    barrier.wake.wait(guard, [&] { return barrier.generation != generation; });
}

// Calls task(t, count) for every t in 0 .. count - 1 at the same time, t = 0 on
// the calling thread and the others on threads of their own, and returns when
// all are done. count is thread_count, or fewer if threads cannot be started;
// barrier.count is set to it before any task begins, so the tasks may meet at
// the barrier. Assumes thread_count >= 1 and the barrier is not in use.
template <typename Task>
void run_together(int32_t thread_count, PhaseBarrier& barrier, const Task& task) {
    if (thread_count <= 1) {
        barrier.count = 1;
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
    task(0, started);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

#endif
