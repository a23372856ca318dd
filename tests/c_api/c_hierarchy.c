/* The hierarchy from C through libtavlin: a row of four pixels merged by
 * hand (the pairs, the costs, the levels, the parents), the counts refused,
 * descriptors that reach past their lengths and a cube of another ABI
 * refused, and a zeroed result freed. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tavlin/tavlin.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const double values[4] = {1.0, 1.1, 5.0, 5.2};
    const int32_t labels[4] = {1, 2, 3, 4};
    const int64_t counts[2] = {2, 1};
    tavlin_cube cube = tavlin_cube_column_major(values, 4, TAVLIN_DOUBLE, 1, 4, 1);
    tavlin_hierarchy_options options;
    tavlin_hierarchy_result result;
    char message[200];
    tavlin_default_hierarchy_options(&options);
    check(options.kind == 2 && options.shape == 0.0 && options.floor_low_values != 0, "the default options");
    options.kind = 1;
    check(tavlin_hierarchy(&cube, labels, 4, 1, 4, counts, 2, &options, &result, message, sizeof message) == TAVLIN_OK,
          message);
    if (failures == 0) {
        /* Ward's cost of pixels x and y: (1 * 1 / 2) * d * d. */
        const double d12 = sqrt((1.0 - 1.1) * (1.0 - 1.1));
        const double d34 = sqrt((5.0 - 5.2) * (5.0 - 5.2));
        const int32_t level0[4] = {1, 1, 2, 2};
        const int32_t level1[4] = {1, 1, 1, 1};
        check(result.levels == 2 && result.region_count[0] == 2 && result.region_count[1] == 1, "the region counts");
        check(result.merge_count == 3, "three merges");
        check(result.merge_kept[0] == 1 && result.merge_absorbed[0] == 2, "the first merge: 1 and 2");
        check(result.merge_kept[1] == 3 && result.merge_absorbed[1] == 4, "the second merge: 3 and 4");
        check(result.merge_kept[2] == 1 && result.merge_absorbed[2] == 3, "the third merge: 1 and 3");
        check(result.merge_cost[0] == 0.5 * (d12 * d12) && result.merge_cost[1] == 0.5 * (d34 * d34), "Ward's costs");
        check(memcmp(result.labels, level0, sizeof level0) == 0, "level 1's labels");
        check(memcmp(result.labels + 4, level1, sizeof level1) == 0, "level 2's labels");
        check(result.parent_offset[1] == 4 && result.parent_offset[2] == 6, "the parent tables' sizes");
        check(result.parent[0] == 1 && result.parent[1] == 1 && result.parent[2] == 2 && result.parent[3] == 2 &&
                  result.parent[4] == 1 && result.parent[5] == 1,
              "the parents");
    }
    tavlin_free_hierarchy(&result);
    tavlin_free_hierarchy(&result); /* zeroed: left alone */
    {
        const int64_t rising[2] = {2, 3};
        const int64_t too_many[1] = {5};
        check(tavlin_hierarchy(&cube, labels, 4, 1, 4, rising, 2, &options, &result, message, sizeof message) ==
                      TAVLIN_ERROR_ARGUMENT &&
                  strstr(message, "strictly decreasing") != NULL,
              "counts that rise refused");
        check(tavlin_hierarchy(&cube, labels, 4, 1, 4, too_many, 1, &options, &result, message, sizeof message) ==
                      TAVLIN_ERROR_ARGUMENT &&
                  strstr(message, "above the base") != NULL,
              "a count above the base regions refused");
        check(result.labels == NULL, "nothing to free after a refusal");
    }
    {
        /* Each case: the cube's length, the labels' strides and length, the
         * status and a word of the message. The label strides of the first
         * case are those of a row of four; a column stride of 2 reaches
         * seven entries. */
        struct reach_case {
            int64_t cube_length, label_col_stride, label_length;
            int status;
            const char* text;
            const char* what;
        } cases[] = {
            {3, 1, 4, TAVLIN_ERROR_ARGUMENT, "The cube's extents and strides reach 4", "a cube one short"},
            {4, 1, 3, TAVLIN_ERROR_ARGUMENT, "A map's extents and strides reach 4", "labels one short"},
            {4, 2, 6, TAVLIN_ERROR_ARGUMENT, "reach 7 elements", "labels whose stride reaches past them"},
            {4, 1, -1, TAVLIN_ERROR_ARGUMENT, "length must not be negative", "a negative label length"},
            {4, 2, 7, TAVLIN_OK, "", "labels with a stride, within their length"},
        };
        int32_t spread[7] = {1, -9, 2, -9, 3, -9, 4};
        size_t i;
        for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            tavlin_cube short_cube = tavlin_cube_column_major(values, cases[i].cube_length, TAVLIN_DOUBLE, 1, 4, 1);
            const int32_t* map = cases[i].label_col_stride == 1 ? labels : spread;
            const int status = tavlin_hierarchy(&short_cube, map, 4, cases[i].label_col_stride, cases[i].label_length,
                                                counts, 2, &options, &result, message, sizeof message);
            check(status == cases[i].status && strstr(message, cases[i].text) != NULL, cases[i].what);
            if (status == TAVLIN_OK) {
                check(result.region_count[0] == 2 && result.merge_count == 3, "the strided labels' merges");
                tavlin_free_hierarchy(&result);
            } else {
                check(result.labels == NULL, "nothing to free after a reach refused");
            }
        }
    }
    {
        tavlin_cube old_cube = tavlin_cube_column_major(values, 4, TAVLIN_DOUBLE, 1, 4, 1);
        old_cube.abi_version = 1;
        check(tavlin_hierarchy(&old_cube, labels, 4, 1, 4, counts, 2, &options, &result, message, sizeof message) ==
                      TAVLIN_ERROR_ABI &&
                  strstr(message, "abi_version") != NULL,
              "a cube of ABI 1 refused");
    }
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
