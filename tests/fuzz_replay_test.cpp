// Replays the fuzz target's seed corpus and every regression input through the
// same decoder and checks as the fuzz target, in the ordinary test build.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/call_check.h"
#include "fuzz/call_decoder.h"
#include "standin_host.h"

namespace {

namespace fs = std::filesystem;

class FuzzReplay : public ::testing::Test {
protected:
    void SetUp() override { standin::set_allocation_cap(fuzz_allocation_cap); }
    void TearDown() override {
        standin::set_allocation_cap(0);
        EXPECT_EQ(standin::live_blocks(), 0u);
        EXPECT_EQ(standin::live_arrays(), 0u);
    }
};

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    }
    return files;
}

CallVerdict replay(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    DecodedCall call;
    decode_call(bytes.data(), bytes.size(), call);
    return run_checked_call(call);
}

const fs::path fuzz_folder = TAVLIN_FUZZ_DIR;

// The seeds must reach every outcome a call can have, so the fuzzer starts
// from each of them.
TEST_F(FuzzReplay, SeedCorpusBehavesAndReachesEveryOutcome) {
    const std::vector<fs::path> seeds = files_in(fuzz_folder / "corpus");
    ASSERT_GE(seeds.size(), 40u);
    std::set<std::string> outcomes;
    for (const fs::path& seed : seeds) {
        const CallVerdict verdict = replay(seed);
        EXPECT_EQ(verdict.fault, "") << seed.filename();
        outcomes.insert(verdict.returned ? "returned" : "[" + verdict.identifier + "]");
    }
    const std::set<std::string> expected = {
        "returned", "[]", "[SLIC:nlhs]", "[TAVLIN:nrhs]", "[TAVLIN:input]", "[TAVLIN:image]", "[TAVLIN:kind]",
        "[" + std::string(standin::out_of_memory_identifier) + "]"};
    EXPECT_EQ(outcomes, expected);
}

// Inputs the fuzzer once failed on; each must now behave.
TEST_F(FuzzReplay, RegressionInputsBehave) {
    for (const fs::path& file : files_in(fuzz_folder / "regressions")) {
        EXPECT_EQ(replay(file).fault, "") << file.filename();
    }
}

// The decoder lays out a call as its byte format says; a change to it would
// silently turn the committed seeds into other calls.
TEST_F(FuzzReplay, DecoderLayout) {
    // 8 inputs, 4 outputs; image sized to height*width*band_count, one long, as
    // a row; height 2 (int16), width 1.5, band count 3 as a 2 x 1 matrix, K a
    // sparse 1, weight NaN, kind complex 2, switch empty.
    const uint8_t bytes[] = {8 + 11, 4 + 7, 0xC0, 0x06, 0x07, 0, 0x00, 0, 0x80, 0x06, 0x20, 0,
                             0x00, 0, 0x10, 0, 0x40, 0x01,
                             2, 64 + 12, 3, 7, 1, 128 + 12, 2, 8, 7, 6, 5, 4, 3};
    DecodedCall call;
    decode_call(bytes, sizeof bytes, call);
    EXPECT_EQ(call.nrhs, 8);
    EXPECT_EQ(call.nlhs, 4);
    ASSERT_EQ(call.inputs.size(), 8u);
    const mxArray* const* in = call.inputs.data();
    EXPECT_EQ(mxGetClassID(in[1]), mxINT16_CLASS);
    EXPECT_EQ(mxGetScalar(in[1]), 2.0);
    EXPECT_EQ(mxGetScalar(in[2]), 1.5);
    EXPECT_EQ(mxGetM(in[3]), 2u);
    EXPECT_EQ(mxGetN(in[3]), 1u);
    EXPECT_EQ(standin::values_of(in[3]), (std::vector<double>{3, 7}));
    EXPECT_TRUE(mxIsSparse(in[4]));
    EXPECT_TRUE(std::isnan(mxGetScalar(in[5])));
    EXPECT_TRUE(mxIsComplex(in[6]));
    EXPECT_EQ(mxGetScalar(in[6]), 2.0);
    EXPECT_TRUE(mxIsEmpty(in[7]));
    // 2 * 1 * 3 = 6 values, one long: 7, the last two from the fill pattern.
    EXPECT_EQ(mxGetM(in[0]), 1u);
    ASSERT_EQ(mxGetN(in[0]), 7u);
    const std::vector<double> image = standin::values_of(in[0]);
    EXPECT_EQ((std::vector<double>(image.begin(), image.begin() + 5)), (std::vector<double>{8, 7, 6, 5, 4}));
    EXPECT_EQ(image[5], 3.0);
    EXPECT_GT(image[6], 0.05);
    EXPECT_LT(image[6], 1.05);
}

}  // namespace
