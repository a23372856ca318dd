/* The C program's reference: the same segmentation through the C++
 * interface (tavlin/segment.h), callable from C. */
#ifndef TAVLIN_TESTS_CXX_REFERENCE_H
#define TAVLIN_TESTS_CXX_REFERENCE_H

#include <stdint.h>

#include "tavlin/tavlin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Segments the cube with the options (callbacks left out) through
 * tavlin::segment_cube; labels column after column (rows * cols), seeds
 * up to max_seeds each. Gives the status (0 for success) and fills the
 * counts and the scale. */
int reference_segment(const tavlin_cube* cube, const tavlin_segment_options* options, int32_t* labels,
                      double* seed_rows, double* seed_cols, int32_t max_seeds, int32_t* label_count,
                      int32_t* seed_count, double* scale);

#ifdef __cplusplus
}
#endif

#endif
