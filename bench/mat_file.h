// Reading one numeric array from a MATLAB level-5 MAT-file whose variables are
// stored compressed (miCOMPRESSED), as the sample scenes are.
#ifndef TAVLIN_BENCH_MAT_FILE_H
#define TAVLIN_BENCH_MAT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

// A real numeric array: its dimensions and its elements as doubles, in the
// file's column-major order.
struct MatArray {
    std::vector<int32_t> dimensions;
    std::vector<double> values;
};

// Reads the variable `name` from the file at path; false when the file cannot
// be read, holds no such variable, or zlib was not available at build time.
bool read_mat_array(const std::string& path, const std::string& name, MatArray& array);

#endif
