/* A C program that segments cubes through the C interface (libtavlin) and
 * checks that it gets the C++ interface's labels, seeds and scale, and the
 * interface's status codes, messages and callbacks. Exits 0 when every
 * check passes; prints each failure. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cxx_reference.h"
#include "tavlin/tavlin.h"

#define ROWS 21
#define COLS 28
#define BANDS 4
#define PIXELS (ROWS * COLS)
#define MAX_SEEDS PIXELS

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

static double value_at(int r, int c, int b) {
    return 200.0 + 90.0 * sin(0.31 * r + 0.2 * b) * cos(0.17 * c - 0.05 * b) + (double)((r * 5 + c * 3 + b) % 7);
}

static int same_double(double a, double b) { return (isnan(a) && isnan(b)) || a == b; }

/* The same segmentation through both interfaces: equal bits. */
static void compare(const char* what, const tavlin_cube* cube, const tavlin_segment_options* options) {
    static int32_t labels[PIXELS];
    static int32_t expected[PIXELS];
    static double seed_rows[MAX_SEEDS];
    static double seed_cols[MAX_SEEDS];
    tavlin_result result;
    char message[256];
    int32_t label_count = -1;
    int32_t seed_count = -1;
    double scale = 0.0;
    int status;
    int i;
    int same = 1;
    status = tavlin_segment(cube, options, labels, 1, cube->rows, &result, message, sizeof message);
    printf("%s: status %d, %d labels\n", what, status, (int)result.label_count);
    check(status == TAVLIN_OK, what);
    if (status != TAVLIN_OK) {
        printf("  %s\n", message);
        return;
    }
    check(reference_segment(cube, options, expected, seed_rows, seed_cols, MAX_SEEDS, &label_count, &seed_count,
                            &scale) == 0,
          "the reference call");
    check(result.label_count == label_count && result.seed_count == seed_count, "label and seed counts");
    check(result.label_count > 1, "more than one superpixel");
    check(result.scale == scale, "the scale");
    for (i = 0; i < cube->rows * cube->cols; ++i) same = same && labels[i] == expected[i];
    check(same, "the labels");
    same = 1;
    for (i = 0; i < label_count && i < result.label_count; ++i) {
        same = same && same_double(result.seed_rows[i], seed_rows[i]) && same_double(result.seed_cols[i], seed_cols[i]);
    }
    check(same, "the seeds");
    tavlin_free_result(&result);
    check(result.seed_rows == NULL, "the result given back");
}

static int progress_calls = 0;
static int last_done = 0;
static int count_progress(int32_t done, int32_t total, void* context) {
    (void)context;
    ++progress_calls;
    last_done = done;
    return total == 10;
}

static int stop_at_three(int32_t done, int32_t total, void* context) {
    (void)total;
    (void)context;
    return done < 3;
}

static int warnings = 0;
static void count_warning(int32_t code, const char* text, void* context) {
    (void)context;
    warnings += code == TAVLIN_WARNING_ONE_BAND && strlen(text) > 20;
}

int main(void) {
    static double planar[PIXELS * BANDS];
    static unsigned short interleaved[PIXELS * BANDS];
    static uint8_t mask[PIXELS];
    static int32_t labels[PIXELS];
    tavlin_cube cube;
    tavlin_cube words;
    tavlin_segment_options options;
    tavlin_result result;
    char message[256];
    char kind_name[64];
    int r, c, b, kind, status;

    for (r = 0; r < ROWS; ++r) {
        for (c = 0; c < COLS; ++c) {
            int border = r < 2 || c < 3;
            mask[c * ROWS + r] = (uint8_t)(r + c != 20);
            for (b = 0; b < BANDS; ++b) {
                planar[(b * COLS + c) * ROWS + r] = value_at(r, c, b);
                interleaved[(r * COLS + c) * BANDS + b] = border ? 0 : (unsigned short)value_at(r, c, b);
            }
        }
    }
    printf("TAVLIN %s\n", tavlin_version());

    /* Every kind on a column-major double cube, the default weight. */
    cube = tavlin_column_major_cube(planar, TAVLIN_DOUBLE, ROWS, COLS, BANDS);
    for (kind = 1; kind <= 4; ++kind) {
        tavlin_default_options(&options);
        options.count = 30;
        options.kind = kind;
        sprintf(kind_name, "kind %d, column-major doubles", kind);
        compare(kind_name, &cube, &options);
    }

    /* A C-ordered uint16 cube with a no-data border and a mask, its own
     * weight, normalisation off, two threads. */
    memset(&words, 0, sizeof words);
    words.data = interleaved;
    words.type = TAVLIN_UINT16;
    words.rows = ROWS;
    words.cols = COLS;
    words.bands = BANDS;
    words.row_stride = COLS * BANDS;
    words.col_stride = BANDS;
    words.band_stride = 1;
    words.scene_rows = -1;
    words.scene_cols = -1;
    tavlin_default_options(&options);
    options.count = 25;
    options.kind = 3;
    options.default_weight = 0;
    options.weight = 0.2;
    options.normalize = 0;
    options.has_nodata = 1;
    options.nodata = 0.0;
    options.mask = mask;
    options.mask_row_stride = 1;
    options.mask_col_stride = ROWS;
    options.threads = 2;
    compare("C-ordered uint16 with no-data and a mask", &words, &options);

    /* Progress: ten iterations, the last reported. */
    tavlin_default_options(&options);
    options.count = 30;
    options.progress = count_progress;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message);
    check(status == TAVLIN_OK && progress_calls == 10 && last_done == 10, "progress told of ten iterations");
    tavlin_free_result(&result);
    options.progress = stop_at_three;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message);
    check(status == TAVLIN_ERROR_INTERRUPTED && result.seed_rows == NULL, "a progress callback stops the call");

    /* The one-band warning. */
    options.progress = NULL;
    options.kind = 2;
    options.warning = count_warning;
    cube.bands = 1;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message);
    check(status == TAVLIN_OK && warnings == 1, "one warning for one band with the angle");
    tavlin_free_result(&result);
    cube.bands = BANDS;

    /* Codes and messages. */
    tavlin_default_options(&options);
    options.count = 30;
    planar[7] = NAN;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message);
    check(status == TAVLIN_ERROR_NOT_FINITE && strstr(message, "NaN") != NULL, "NaN refused with its text");
    planar[7] = 1e200;
    options.normalize = 0;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message);
    check(status == TAVLIN_ERROR_RANGE && result.largest == 1e200, "overflow refused, the largest value reported");
    planar[7] = value_at(7, 0, 0);
    options.normalize = 1;
    cube.origin_row = 4;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, 8);
    check(status == TAVLIN_ERROR_NOT_SUPPORTED && strlen(message) == 7, "a window refused, the message cut to the buffer");
    cube.origin_row = 0;
    options.kind = 9;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, NULL, 0);
    check(status == TAVLIN_ERROR_ARGUMENT, "an unknown kind refused");
    check(tavlin_segment(NULL, &options, labels, 1, ROWS, &result, message, sizeof message) == TAVLIN_ERROR_ARGUMENT,
          "a NULL cube refused");
    check(strcmp(tavlin_status_text(TAVLIN_ERROR_MEMORY), "out of memory") == 0, "the static text of a code");

    if (failures > 0) {
        printf("%d checks failed\n", failures);
        return EXIT_FAILURE;
    }
    printf("every check passed\n");
    return EXIT_SUCCESS;
}
