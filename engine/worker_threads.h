// Running one task on several threads, the calling thread among them.
#ifndef TAVLIN_ENGINE_WORKER_THREADS_H
#define TAVLIN_ENGINE_WORKER_THREADS_H

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

// Calls task(t) once for every t in 0 .. thread_count - 1, t = 0 on the calling
// thread and the others on threads of their own, and returns when all are done.
// Assumes the tasks touch disjoint memory; if a thread cannot be started, its
// task runs on the calling thread instead, so the result is the same.
template <typename Task>
void run_on_threads(int32_t thread_count, const Task& task) {
    if (thread_count <= 1) {
        task(0);
        return;
    }
    std::vector<std::thread> workers;
    int32_t started = 1;
    try {
        workers.reserve(static_cast<size_t>(thread_count - 1));
        for (; started < thread_count; ++started) {
            const int32_t t = started;
            workers.emplace_back([&task, t] { task(t); });
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    task(0);
    for (int32_t t = started; t < thread_count; ++t) {
        task(t);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

#endif
