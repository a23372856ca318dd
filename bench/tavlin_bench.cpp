// Benchmark of the clustering engine against the straightforward reference
// loop, on synthetic cubes and (when ../shared/data is present) the sample
// scenes. Every call runs the whole segmentation as the gateway does: seed
// grid, clustering loop, connectivity pass. Reported per case and engine: time
// per call, (pixel, seed) distance evaluations per second, peak bytes of
// scratch, and the speed-up against the reference measured in the
// same run. Every call is timed on its own, and the speed-up is the ratio of
// the fastest calls: on a shared machine other work only ever slows a call
// down, so the fastest of several is the steadiest figure of what the code
// itself takes. The reference makes three calls per case (one call on the large
// cube under the divergences takes several seconds), the engine five.
//
// The engine's cases also report how close the call comes to the machine's
// memory limit:
//   cube_MB    bytes of the cube the clustering loop streams per call
//              (cube_bytes_read): every iteration reads each pixel's
//              spectrum once (the assignment, with the seed sums taken
//              during it, and in the first iteration the hoisting of the
//              pixels' norms or band sums just before), plus on a team the
//              rows its seed sums read again after the assignment;
//   reread_rows those rows of the last call, over its iterations: every
//              row of every iteration on a team, which takes the sums by
//              chunks of seeds once the rows are assigned (see run_on_team
//              in engine/clustering/cluster_pixels.cpp);
//   GB/s       cube_MB over the fastest call's time (the whole call: seed
//              grid and connectivity pass included, so a lower bound of the
//              loop's own rate);
//   read_GB/s  the read bandwidth this run measures on the same number of
//              threads (read_bandwidth: each thread sums its share of a
//              buffer several times the last-level cache, fastest of several
//              passes);
//   of_read    GB/s over read_GB/s: 1 is a call that does nothing but stream
//              the cube at the machine's rate.
// For a cube in a host's own class (--tavlin_input=int16,uint16,int32,float32,float64
// adds the 610 x 340 x 103 scene in those classes, in numpy's C order, read
// in place as tavlin.superpixels reads it) cube_MB counts the bytes of that
// class, and "identical" compares with the engine on the doubles of the
// front ends' converting copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/mat_file.h"
#include "bench/synthetic_cube.h"
#include "engine/clustering/cluster_pixels.h"
#include "engine/pipeline/level_check.h"
#include "engine/kinds/distance_kinds.h"
#include "engine/readers/pixel_reader.h"
#include "engine/readers/prepare_cube.h"
#include "engine/clustering/segment_image.h"
#include "reference/cluster_pixels_reference.h"

namespace {

struct Scene {
    std::string name;
    int32_t W, H, B, K;
    std::vector<double> image;
    bool all_kinds = true;  // false: the Euclidean distance only
    // A cube in a host's own class (--tavlin_input): its values in numpy's C
    // order of a W x H x B cube (the engine reads them through a reader,
    // divided by scale, floored for the kinds with a floor, as a front end
    // asks), and image the doubles a front end's converting copy would hold
    // without the floor. Not through_reader: image is the input.
    bool through_reader = false;
    tavlin::ElementType type = tavlin::element_double;
    std::vector<uint8_t> typed;
    double scale = 1.0;
};

// n values in [0, 1) from a fixed sequence.
std::vector<double> unit_values(size_t n) {
    std::vector<double> values(n);
    uint64_t state = 12345;
    for (double& v : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<double>(state >> 11) * 0x1.0p-53;
    }
    return values;
}

// One segmentation's results, to check the engines agree.
struct Segmentation {
    std::vector<int32_t> labels;
    std::vector<double> seed_x, seed_y;
    int32_t L = 0;
    size_t peak_bytes = 0;
    int64_t evaluations = 0;
    int64_t rows_added_after = 0;  // rows a team read a second time (EngineOptions::rows_added_after)
};

// An allocator that counts the bytes it has handed out, for the peak.
struct CountingAllocator {
    size_t live = 0;
    size_t peak = 0;
};

void* counting_allocate(size_t bytes, void* context) {
    CountingAllocator& counts = *static_cast<CountingAllocator*>(context);
    size_t* block = static_cast<size_t*>(::operator new(bytes + sizeof(max_align_t)));
    *block = bytes;
    counts.live += bytes;
    if (counts.live > counts.peak) counts.peak = counts.live;
    return reinterpret_cast<char*>(block) + sizeof(max_align_t);
}

void counting_release(void* block, void* context) {
    CountingAllocator& counts = *static_cast<CountingAllocator*>(context);
    size_t* start = reinterpret_cast<size_t*>(static_cast<char*>(block) - sizeof(max_align_t));
    counts.live -= *start;
    ::operator delete(start);
}

// The whole segmentation through the engine's entry point, with either loop:
// thread_count 0 runs the reference.
Segmentation segment(const Scene& scene, DistanceKind kind, double m, int32_t thread_count) {
    CountingAllocator counts;
    Segmentation out;
    {
        Workspace workspace(ScratchAllocator{counting_allocate, counting_release, &counts});
        SegmentationInput request;
        request.image = scene.image.data();
        request.W = scene.W;
        request.H = scene.H;
        request.B = scene.B;
        request.K = scene.K;
        request.m = m;
        request.kind = kind;
        request.connectivity = true;
        request.options.threads = thread_count;
        request.options.simd_level = call_simd_level(kind, simd_best);
        request.options.evaluation_count = &out.evaluations;
        request.options.rows_added_after = &out.rows_added_after;
        if (thread_count == 0) request.loop = cluster_pixels_reference;
        PixelReader reader;
        if (scene.through_reader) {
            reader.data = scene.typed.data();
            reader.type = scene.type;
            reader.W = scene.W;
            reader.B = scene.B;
            reader.x_stride = static_cast<int64_t>(scene.H) * scene.B;
            reader.y_stride = scene.B;
            reader.scale = scene.scale;
            reader.apply_floor = find_distance_kind(kind)->floors_low_values;
            reader.floor_value = 1e-6;
            reader.read = choose_pixel_reader(scene.type, scene.scale, request.options.simd_level,
                                              process_level_verdicts());
            request.reader = &reader;
            request.image = nullptr;
        }
        SegmentationOutput result;
        segment_image(request, workspace, result);
        const int32_t N = scene.W * scene.H;
        out.L = result.label_count;
        out.labels.assign(result.labels, result.labels + N);
        out.seed_x.assign(result.seed_x, result.seed_x + result.seed_count);
        out.seed_y.assign(result.seed_y, result.seed_y + result.seed_count);
    }
    out.peak_bytes = counts.peak;
    return out;
}

// Bytes of the cube the clustering loop reads in one call (see the header
// comment): a pass an iteration, and the rows a team read again, each value
// in the bytes of the cube's class.
double cube_bytes_read(const Scene& scene, int64_t rows_added_after) {
    const double row_bytes = element_size(scene.type) * scene.W * scene.B;
    return row_bytes * (static_cast<double>(scene.H) * cluster_iterations + static_cast<double>(rows_added_after));
}

// The read bandwidth of thread_count threads in bytes per second: each sums
// the 64-bit words of its contiguous share of a buffer of 8 times the
// last-level cache's likely size (256 MB), first touched by its own thread;
// the fastest of several passes, each from the first thread's start to the
// last one's end. Measured
// once per thread count in a run.
double read_bandwidth(int32_t thread_count) {
    static std::map<int32_t, double> measured;
    const auto known = measured.find(thread_count);
    if (known != measured.end()) return known->second;
    constexpr size_t words = size_t{256} << 17;  // 256 MB of 8-byte words
    const std::unique_ptr<uint64_t[]> buffer(new uint64_t[words]);
    std::vector<uint64_t> totals(static_cast<size_t>(thread_count));
    double best_seconds = std::numeric_limits<double>::infinity();
    constexpr int passes = 6;
    for (int pass = 0; pass < passes; ++pass) {
        std::atomic<int32_t> ready(0);
        using Clock = std::chrono::steady_clock;
        std::vector<Clock::time_point> starts(static_cast<size_t>(thread_count)),
            ends(static_cast<size_t>(thread_count));
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < thread_count; ++t) {
            threads.emplace_back([&, t] {
                const size_t first = words * static_cast<size_t>(t) / static_cast<size_t>(thread_count);
                const size_t end = words * static_cast<size_t>(t + 1) / static_cast<size_t>(thread_count);
                if (pass == 0) {
                    for (size_t i = first; i < end; ++i) buffer[i] = i;
                }
                ready.fetch_add(1);
                while (ready.load() < thread_count) {
                }
                starts[static_cast<size_t>(t)] = Clock::now();
                // Integer sums in four chains: the compiler may vectorise them.
                uint64_t sum[4] = {0, 0, 0, 0};
                size_t i = first;
                for (; i + 4 <= end; i += 4) {
                    for (int j = 0; j < 4; ++j) sum[j] += buffer[i + j];
                }
                for (; i < end; ++i) sum[0] += buffer[i];
                totals[static_cast<size_t>(t)] = sum[0] + sum[1] + sum[2] + sum[3];
                ends[static_cast<size_t>(t)] = Clock::now();
            });
        }
        for (std::thread& thread : threads) thread.join();
        // From the first thread's start to the last one's end: threads that
        // did not overlap would each have the memory to themselves.
        Clock::time_point first_start = starts[0], last_end = ends[0];
        for (int32_t t = 1; t < thread_count; ++t) {
            if (starts[static_cast<size_t>(t)] < first_start) first_start = starts[static_cast<size_t>(t)];
            if (ends[static_cast<size_t>(t)] > last_end) last_end = ends[static_cast<size_t>(t)];
        }
        const double seconds = std::chrono::duration<double>(last_end - first_start).count();
        if (pass > 0 && seconds < best_seconds) best_seconds = seconds;
    }
    // The sums are used, so that the loops stay.
    uint64_t all = 0;
    for (uint64_t total : totals) all += total;
    if (all == 1) std::fprintf(stderr, "note: improbable buffer sum\n");
    const double bandwidth = static_cast<double>(words * sizeof(uint64_t)) / best_seconds;
    measured[thread_count] = bandwidth;
    return bandwidth;
}

// A spatial weight per kind that balances the two terms for data in 0 .. 1.
constexpr double bench_weights[] = {0.3, 0.1, 0.01, 0.001};
static_assert(sizeof bench_weights / sizeof bench_weights[0] == kind_count, "a weight for every kind");

double weight_for(DistanceKind kind) { return bench_weights[kind - 1]; }

const char* kind_name(DistanceKind kind) { return find_distance_kind(kind)->name; }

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
    const double bytes = cube_bytes_read(*scene, result.rows_added_after);
    const double achieved = bytes / best_seconds;
    const double limit = read_bandwidth(thread_count);
    state.counters["cube_MB"] = benchmark::Counter(bytes / 1.0e6);
    state.counters["reread_rows"] = benchmark::Counter(static_cast<double>(result.rows_added_after));
    state.counters["GB/s"] = benchmark::Counter(achieved / 1.0e9);
    state.counters["read_GB/s"] = benchmark::Counter(limit / 1.0e9);
    state.counters["of_read"] = benchmark::Counter(achieved / limit);
    if (scene->through_reader) {
        // Against the engine on the doubles a front end's converting copy
        // holds, the floor applied as the reader applies it.
        Scene dense = *scene;
        dense.through_reader = false;
        dense.type = tavlin::element_double;
        if (find_distance_kind(kind)->floors_low_values) {
            for (double& v : dense.image) v = v < 1e-6 ? 1e-6 : v;
        }
        const Segmentation expected = segment(dense, kind, weight_for(kind), thread_count);
        const bool same = expected.L == result.L && expected.labels == result.labels &&
                          expected.seed_x == result.seed_x && expected.seed_y == result.seed_y;
        state.counters["identical"] = benchmark::Counter(same ? 1.0 : 0.0);
        if (!same) state.SkipWithError("result differs from the engine on the converting copy");
        return;
    }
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

// A scene of doubles.
Scene scene_of(const std::string& name, int32_t W, int32_t H, int32_t B, int32_t K, std::vector<double> image,
               bool all_kinds = true) {
    Scene scene;
    scene.name = name;
    scene.W = W;
    scene.H = H;
    scene.B = B;
    scene.K = K;
    scene.image = std::move(image);
    scene.all_kinds = all_kinds;
    return scene;
}

// The synthetic scene in class `name` (int16, uint16, int32, float32):
// whole numbers up to 30000 (60000 unsigned, 2e9 for int32) or singles, in
// numpy's C order, and the doubles of the front ends' copy.
bool add_typed_scene(std::vector<Scene>& scenes, const Scene& base, const std::string& name) {
    Scene scene = base;
    scene.name = base.name + "_" + name;
    scene.through_reader = true;
    const size_t count = base.image.size();
    const auto fill = [&](auto tag, double factor) {
        using T = decltype(tag);
        scene.typed.assign(count * sizeof(T), 0);
        T* values = reinterpret_cast<T*>(scene.typed.data());
        double largest = 0.0;
        for (int32_t y = 0; y < base.H; ++y)
            for (int32_t x = 0; x < base.W; ++x)
                for (int32_t b = 0; b < base.B; ++b) {
                    const size_t engine = (static_cast<size_t>(y) * base.W + x) * base.B + b;
                    const double v = base.image[engine] * factor;
                    const T value = static_cast<T>(factor == 1.0 ? v : static_cast<double>(static_cast<int64_t>(v + 0.5)));
                    values[(static_cast<size_t>(x) * base.H + y) * base.B + b] = value;
                    scene.image[engine] = static_cast<double>(value);
                    if (std::fabs(static_cast<double>(value)) > largest) largest = std::fabs(static_cast<double>(value));
                }
        scene.scale = largest;
        for (double& v : scene.image) v = v / largest;
    };
    if (name == "int16") {
        scene.type = tavlin::element_int16;
        fill(int16_t(), 30000.0);
    } else if (name == "uint16") {
        scene.type = tavlin::element_uint16;
        fill(uint16_t(), 60000.0);
    } else if (name == "int32") {
        scene.type = tavlin::element_int32;
        fill(int32_t(), 2.0e9);
    } else if (name == "float32") {
        scene.type = tavlin::element_single;
        fill(float(), 1.0);
    } else if (name == "float64") {
        // The doubles read in place through a reader, divided by their
        // largest value: what the engine would do with a double cube in
        // place of its scaled copy.
        scene.type = tavlin::element_double;
        fill(double(), 1.0);
    } else {
        return false;
    }
    scenes.push_back(std::move(scene));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<Scene> scenes;
    scenes.push_back(scene_of("synthetic_145x145x200_K200", 145, 145, 200, 200, synthetic_cube(145, 145, 200)));
    scenes.push_back(scene_of("synthetic_610x340x103_K1000", 610, 340, 103, 1000, synthetic_cube(610, 340, 103)));
    // --tavlin_input=int16,uint16,float32,float64: the 610 x 340 x 103 scene also in
    // those classes, read in place in numpy's C order (the engine only; the
    // reference reads doubles).
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string option = "--tavlin_input=";
        if (argument.compare(0, option.size(), option) != 0) continue;
        std::string list = argument.substr(option.size());
        const Scene base = scenes.back();
        while (!list.empty()) {
            const size_t comma = list.find(',');
            const std::string name = list.substr(0, comma);
            if (!add_typed_scene(scenes, base, name)) {
                std::fprintf(stderr, "unknown --tavlin_input class %s (int16, uint16, int32, float32, float64)\n", name.c_str());
                return 2;
            }
            list = comma == std::string::npos ? "" : list.substr(comma + 1);
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    add_real_scene(scenes, "SalinasA_corrected.mat", "salinasA_corrected", "salinasA_83x86x204_K100", 100);
    add_real_scene(scenes, "Indian_part.mat", "X", "indian_part_85x70x200_K100", 100);
    // One long row against the same pixels as one long column: the work per
    // pixel must not grow with the row's length.
    scenes.push_back(scene_of("row_200000x1_K100000", 200000, 1, 1, 100000, unit_values(200000), false));
    scenes.push_back(scene_of("column_1x200000_K100000", 1, 200000, 1, 100000, unit_values(200000), false));

    // The engine's thread counts: --threads=LIST (comma-separated, taken out
    // of the arguments before the benchmark library reads them), or one
    // thread and every hardware thread.
    const int32_t all_threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    std::vector<int32_t> thread_counts;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string option = "--threads=";
        if (argument.compare(0, option.size(), option) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        size_t start = option.size();
        while (start <= argument.size()) {
            size_t end = argument.find(',', start);
            if (end == std::string::npos) end = argument.size();
            const int count = std::atoi(argument.substr(start, end - start).c_str());
            if (count < 1) {
                std::fprintf(stderr, "tavlin_bench: --threads takes thread counts of 1 or more, as 1,2,15\n");
                return 2;
            }
            thread_counts.push_back(count);
            start = end + 1;
        }
    }
    argc = kept;
    if (thread_counts.empty()) thread_counts = {1, all_threads};
    for (const Scene& scene : scenes) {
        for (const DistanceKindInfo& info : distance_kinds) {
            const DistanceKind kind = info.number;
            if (!scene.all_kinds && kind != euclidean_kind) continue;
            const std::string key = scene.name + "/" + kind_name(kind);
            if (!scene.through_reader) {
                benchmark::RegisterBenchmark(("reference/" + key).c_str(), run_reference, &scene, kind, key)
                    ->Iterations(3)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            for (const int32_t count : thread_counts) {
                const std::string name =
                    count == 1 ? "engine_1_thread/" : "engine_" + std::to_string(count) + "_threads/";
                benchmark::RegisterBenchmark((name + key).c_str(), run_engine, &scene, kind, key, count)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(5);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    // The check of the vector levels, which a process's first segmentation
    // runs, timed once here (it is part of no benchmark's time).
    const LevelVerdicts& verdicts = process_level_verdicts();
    benchmark::AddCustomContext("simd_level", simd_level_name(process_simd_level()));
    benchmark::AddCustomContext("level_check_ms", std::to_string(verdicts.check_seconds * 1e3));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
