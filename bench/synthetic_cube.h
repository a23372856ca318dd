// Deterministic synthetic hyperspectral cubes for the benchmark.
#ifndef TAVLIN_BENCH_SYNTHETIC_CUBE_H
#define TAVLIN_BENCH_SYNTHETIC_CUBE_H

#include <cstdint>
#include <vector>

// A W x H x B cube, band-interleaved by pixel, of blocky regions of a dozen
// smooth positive spectra with a little noise: values in about 0.05 .. 1.
std::vector<double> synthetic_cube(int32_t W, int32_t H, int32_t B);

#endif
