// Random clustering problems for the tests that compare the engine with the
// reference loop: the same sequence on every platform.
#ifndef TAVLIN_TESTS_RANDOM_CASES_H
#define TAVLIN_TESTS_RANDOM_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/clustering/segment_image.h"
#include "engine/base/superpixel.h"

// splitmix64: a small generator whose sequence is the same on every platform.
struct Random {
    uint64_t state;
};

uint64_t next_bits(Random& r);

// An integer in lo .. hi.
int pick(Random& r, int lo, int hi);

// A double in [0, 1).
double unit(Random& r);

// One segmentation problem as a caller of the engine sets it up.
struct Case {
    int32_t W = 0, H = 0, B = 0, K = 0;
    double m = 0.5;
    DistanceKind kind = 1;
    double connectivity = 1;
    std::vector<double> image;
    std::string description;
};

// A W x H case with random bands, K, m, kind, switch and values: smooth
// positive spectra, small integers (many exact ties), signed values, and
// occasional zeros, NaN and infinities.
Case random_case(Random& r, int32_t W, int32_t H);

// The entry point's request for a case (the case must outlive it).
SegmentationInput request_for(const Case& c);

#endif
