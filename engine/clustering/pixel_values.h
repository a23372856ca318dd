// The pixels' values a kind hoists out of the assignment (the norm, the
// band sum and the sign of the distribution), taken once, in the first
// iteration, row by row: the clustering loop's and a stripe's.
#ifndef TAVLIN_ENGINE_PIXEL_VALUES_H
#define TAVLIN_ENGINE_PIXEL_VALUES_H

#include <cstdint>

#include "cluster_pixels.h"

// The pixels' hoisted values (see AssignmentInput); null when the kind needs
// none of them.
struct PixelValues {
    double* norm;
    double* sum;
    uint8_t* nonnegative;
};

// The hoisted values of rows first_row .. end_row - 1 of the problem's image
// (norm sqrt(sum p_b*p_b), band sum, both in band order, and whether the
// pixel's distribution p_b / sum is non-negative), or through its reader a
// piece of a row at a time into room (read_chunk_pixels pixels). Skips a
// null target.
void hoist_pixel_rows(const ClusteringProblem& problem, double* room, int32_t first_row, int32_t end_row,
                      const PixelValues& values);

#endif
