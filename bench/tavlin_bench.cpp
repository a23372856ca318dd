// Benchmark of the clustering engine against the straightforward reference
// loop, on synthetic cubes and (when ../shared/data is present) the sample
// scenes. Every call runs the whole segmentation as the gateway does: seed
// grid, clustering loop, connectivity pass. Reported per case and engine: time
// per call, (pixel, seed) distance evaluations per second, peak bytes taken from
// the host allocator, and the speed-up against the reference measured in the
// same run. Every call is timed on its own, and the speed-up is the ratio of
// the fastest calls: on a shared machine other work only ever slows a call
// down, so the fastest of several is the steadiest figure of what the code
// itself takes. The reference makes three calls per case (one call on the large
// cube under the divergences takes several seconds), the engine five.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/mat_file.h"
#include "bench/synthetic_cube.h"
#include "engine/cluster_pixels.h"
#include "engine/connectivity.h"
#include "engine/scratch.h"
#include "engine/seed_grid.h"
#include "reference/cluster_pixels_reference.h"
#include "standin_host.h"

namespace {

struct Scene {
    std::string name;
    int32_t W, H, B, K;
    std::vector<double> image;
};

// One segmentation's results, to check the engines agree.
struct Segmentation {
    std::vector<int32_t> labels;
    std::vector<double> seed_x, seed_y;
    int32_t L = 0;
    size_t peak_bytes = 0;
    int64_t evaluations = 0;
};

// The gateway's sequence of steps with either loop: thread_count 0 runs the
// reference. Per-call buffers come from the host allocator as in the gateway.
Segmentation segment(const Scene& scene, DistanceKind kind, double m, int32_t thread_count) {
    standin::reset_peak();
    const size_t live_before = standin::live_bytes();
    const int32_t W = scene.W, H = scene.H, B = scene.B, N = W * H;
    int32_t* labels = scratch_array<int32_t>(N);
    int32_t* final_labels = scratch_array<int32_t>(N);
    int32_t* seed_indices = scratch_array<int32_t>(N);
    const int32_t S = grid_step(N, scene.K);
    int32_t n = 0;
    place_seeds(S, W, H, seed_indices, n);
    double* seed_x = scratch_array<double>(n);
    double* seed_y = scratch_array<double>(n);
    double* seed_spectra = scratch_array<double>(static_cast<int64_t>(n) * B);
    init_seed_set(scene.image.data(), B, W, seed_indices, n, seed_x, seed_y, seed_spectra);
    for (int32_t p = 0; p < N; ++p) labels[p] = unassigned_label;
    Segmentation out;
    if (thread_count == 0) {
        cluster_pixels_reference(scene.image.data(), seed_spectra, B, seed_x, seed_y, W, H, n, labels, S, m, kind);
    } else {
        cluster_pixels_on_threads(scene.image.data(), seed_spectra, B, seed_x, seed_y, W, H, n, labels, S, m, kind,
                                  thread_count, &out.evaluations);
    }
    enforce_connectivity(labels, W, H, n, final_labels, out.L);
    out.labels.assign(final_labels, final_labels + N);
    out.seed_x.assign(seed_x, seed_x + n);
    out.seed_y.assign(seed_y, seed_y + n);
    out.peak_bytes = standin::peak_bytes() - live_before;
    for (void* block : {static_cast<void*>(labels), static_cast<void*>(final_labels),
                        static_cast<void*>(seed_indices), static_cast<void*>(seed_x), static_cast<void*>(seed_y),
                        static_cast<void*>(seed_spectra)}) {
        scratch_release(block);
    }
    return out;
}

// A spatial weight per kind that balances the two terms for data in 0 .. 1.
double weight_for(DistanceKind kind) {
    switch (kind) {
        case euclidean_kind: return 0.3;
        case angle_kind: return 0.1;
        case divergence_kind: return 0.01;
        default: return 0.001;
    }
}

const char* kind_name(DistanceKind kind) {
    switch (kind) {
        case euclidean_kind: return "euclidean";
        case angle_kind: return "angle";
        case divergence_kind: return "sid";
        default: return "sid_tan";
    }
}

// The reference's fastest call and results per case, filled by the reference
// benchmarks, which are registered (and so run) before the engine's.
std::map<std::string, double> reference_best_seconds;
std::map<std::string, Segmentation> reference_results;

// Runs the benchmark's calls of `call`, each timed on its own; gives the last
// call's results and the fastest call's seconds.
template <typename Call>
Segmentation timed_calls(benchmark::State& state, const Call& call, double& best_seconds) {
    Segmentation result;
    best_seconds = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        result = call();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best_seconds) best_seconds = seconds;
    }
    return result;
}

void report(benchmark::State& state, const Segmentation& result, double best_seconds, const std::string& key) {
    state.counters["best_ms"] = benchmark::Counter(best_seconds * 1.0e3);
    state.counters["evals/s"] = benchmark::Counter(static_cast<double>(result.evaluations) / best_seconds);
    state.counters["peak_MB"] = benchmark::Counter(static_cast<double>(result.peak_bytes) / 1.0e6);
    const auto reference = reference_best_seconds.find(key);
    if (reference != reference_best_seconds.end()) {
        state.counters["speedup"] = benchmark::Counter(reference->second / best_seconds);
    }
}

void run_reference(benchmark::State& state, const Scene* scene, DistanceKind kind, std::string key) {
    double best_seconds = 0.0;
    Segmentation result =
        timed_calls(state, [&] { return segment(*scene, kind, weight_for(kind), 0); }, best_seconds);
    // The evaluation count is the engine's, which visits the same windows.
    result.evaluations = segment(*scene, kind, weight_for(kind),
                                 static_cast<int32_t>(std::thread::hardware_concurrency()))
                             .evaluations;
    reference_best_seconds[key] = best_seconds;
    reference_results[key] = result;
    report(state, result, best_seconds, "");
}

void run_engine(benchmark::State& state, const Scene* scene, DistanceKind kind, std::string key,
                int32_t thread_count) {
    double best_seconds = 0.0;
    const Segmentation result =
        timed_calls(state, [&] { return segment(*scene, kind, weight_for(kind), thread_count); }, best_seconds);
    report(state, result, best_seconds, key);
    const auto reference = reference_results.find(key);
    if (reference != reference_results.end()) {
        const Segmentation& expected = reference->second;
        const bool same = expected.L == result.L && expected.labels == result.labels &&
                          expected.seed_x == result.seed_x && expected.seed_y == result.seed_y;
        state.counters["identical"] = benchmark::Counter(same ? 1.0 : 0.0);
        if (!same) state.SkipWithError("result differs from the reference");
    }
}

// The sample scenes, each as band-interleaved by pixel with x along the
// cube's rows (the README's permute(cube, [3 1 2]), width = rows).
void add_real_scene(std::vector<Scene>& scenes, const std::string& file, const std::string& variable,
                    const std::string& name, int32_t K) {
    MatArray array;
    if (!read_mat_array(std::string(TAVLIN_DATA_DIR) + "/" + file, variable, array) ||
        array.dimensions.size() != 3) {
        std::fprintf(stderr, "note: %s not read from %s; its cases are left out\n", file.c_str(), TAVLIN_DATA_DIR);
        return;
    }
    Scene scene;
    scene.name = name;
    const int32_t rows = array.dimensions[0], columns = array.dimensions[1], bands = array.dimensions[2];
    scene.W = rows;
    scene.H = columns;
    scene.B = bands;
    scene.K = K;
    scene.image.resize(array.values.size());
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t b = 0; b < bands; ++b)
                scene.image[(static_cast<size_t>(c) * rows + r) * bands + b] =
                    array.values[static_cast<size_t>(r) +
                                 static_cast<size_t>(rows) * (c + static_cast<size_t>(columns) * b)];
    scenes.push_back(std::move(scene));
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<Scene> scenes;
    scenes.push_back(Scene{"synthetic_145x145x200_K200", 145, 145, 200, 200, synthetic_cube(145, 145, 200)});
    scenes.push_back(Scene{"synthetic_610x340x103_K1000", 610, 340, 103, 1000, synthetic_cube(610, 340, 103)});
    add_real_scene(scenes, "SalinasA_corrected.mat", "salinasA_corrected", "salinasA_83x86x204_K100", 100);
    add_real_scene(scenes, "Indian_part.mat", "X", "indian_part_85x70x200_K100", 100);

    const int32_t all_threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    for (const Scene& scene : scenes) {
        for (DistanceKind kind = euclidean_kind; kind <= divergence_tangent_kind; ++kind) {
            const std::string key = scene.name + "/" + kind_name(kind);
            benchmark::RegisterBenchmark(("reference/" + key).c_str(), run_reference, &scene, kind, key)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("engine_1_thread/" + key).c_str(), run_engine, &scene, kind, key, 1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
            benchmark::RegisterBenchmark(("engine_" + std::to_string(all_threads) + "_threads/" + key).c_str(),
                                         run_engine, &scene, kind, key, all_threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(5);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
