// Replays the C interface fuzz target's seed corpus and regression inputs
// (the strides among them) through the same decoder and checks, in
// the ordinary test build, against the shared library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "fuzz/c_api_call.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
    return files;
}

std::vector<uint8_t> bytes_of(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

CApiVerdict replay(const fs::path& file) {
    const std::vector<uint8_t> bytes = bytes_of(file);
    CApiCall call;
    decode_c_api_call(bytes.data(), bytes.size(), call);
    return run_checked_c_api_call(call);
}

const fs::path fuzz_folder = TAVLIN_FUZZ_DIR;

}  // namespace

// The seeds reach every outcome a whole-scene call can have, so the fuzzer
// starts from each of them.
TEST(CApiFuzzReplay, SeedCorpusBehavesAndReachesEveryOutcome) {
    const std::vector<fs::path> seeds = files_in(fuzz_folder / "c_api_corpus");
    ASSERT_GE(seeds.size(), 20u);
    std::set<int> statuses;
    for (const fs::path& seed : seeds) {
        const CApiVerdict verdict = replay(seed);
        EXPECT_EQ(verdict.fault, "") << seed.filename();
        statuses.insert(verdict.status);
    }
    EXPECT_EQ(statuses, (std::set<int>{TAVLIN_OK, TAVLIN_ERROR_ARGUMENT, TAVLIN_ERROR_NOT_FINITE, TAVLIN_ERROR_RANGE,
                                       TAVLIN_ERROR_ABI}));
}

// The reproducers and inputs the fuzzer once failed on: each is
// refused as an argument, with nothing read or written out of bounds.
TEST(CApiFuzzReplay, RegressionInputsBehave) {
    const std::vector<fs::path> files = files_in(fuzz_folder / "c_api_regressions");
    ASSERT_GE(files.size(), 5u);
    for (const fs::path& file : files) {
        const CApiVerdict verdict = replay(file);
        EXPECT_EQ(verdict.fault, "") << file.filename();
        if (file.filename().string().rfind("issue_", 0) == 0) {
            EXPECT_EQ(verdict.status, TAVLIN_ERROR_ARGUMENT) << file.filename();
        }
    }
}

// The decoder lays out a call as its byte format says; a change to it would
// silently turn the committed seeds into other calls.
TEST(CApiFuzzReplay, DecoderLayout) {
    // A mask, uint16, 4 x 5 x 3, kind 2, count 6, weight 127 / 254; cube
    // strides 15, 3, 1; mask strides natural (1, rows); labels 5 and 2^61;
    // lengths exact, one short, -1 (held to... -1).
    const uint8_t bytes[] = {2, 5, 4, 5, 3, 2, 6, 127, 15, 3, 1, 64, 64, 5, 131, 0, 3, 135, 8, 16};
    CApiCall call;
    decode_c_api_call(bytes, sizeof bytes, call);
    EXPECT_EQ(call.cube.abi_version, static_cast<uint64_t>(TAVLIN_ABI_VERSION));
    EXPECT_EQ(call.cube.type, TAVLIN_UINT16);
    EXPECT_EQ(call.cube.rows, 4);
    EXPECT_EQ(call.cube.cols, 5);
    EXPECT_EQ(call.cube.bands, 3);
    EXPECT_EQ(call.cube.row_stride, 15);
    EXPECT_EQ(call.cube.col_stride, 3);
    EXPECT_EQ(call.cube.band_stride, 1);
    EXPECT_EQ(call.cube.length, 60);
    EXPECT_EQ(call.cube_bytes.size, 120u);
    const uint16_t* values = reinterpret_cast<const uint16_t*>(call.cube_bytes.data());
    EXPECT_EQ(values[0], 1u);  // 8 / 8
    EXPECT_EQ(values[1], 2u);  // 16 / 8
    EXPECT_EQ(call.options.kind, 2);
    EXPECT_EQ(call.options.count, 6);
    EXPECT_FALSE(call.options.default_weight);
    EXPECT_EQ(call.options.weight, 127.0 / 254.0);
    ASSERT_TRUE(call.has_mask);
    EXPECT_EQ(call.options.mask_row_stride, 1);
    EXPECT_EQ(call.options.mask_col_stride, 4);
    EXPECT_EQ(call.options.mask_length, 19);
    EXPECT_EQ(call.mask.size, 19u);
    EXPECT_EQ(call.label_row_stride, 5);
    EXPECT_EQ(call.label_col_stride, int64_t(1) << 61);
    EXPECT_EQ(call.label_length, -1);
    EXPECT_EQ(call.labels.size, 0u);
}
