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
    status = tavlin_segment(cube, options, labels, 1, cube->rows, &result, message, sizeof message, PIXELS);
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

/* The descriptors' reaches. Each case changes the strides (or the length)
 * of one descriptor of a call that succeeds as it is; the call must refuse
 * it with TAVLIN_ERROR_ARGUMENT and a message naming that descriptor
 * before it reads the cube or writes a label (which 1.1.0, without
 * lengths, read or wrote out of bounds: the first five). The last cases
 * are exact: the reach equal to the length is taken. */
enum reach_part { reach_cube, reach_labels, reach_mask };

struct reach_case {
    const char* what;
    enum reach_part part;
    int64_t row_stride, col_stride, band_stride; /* the cube's; the labels' and mask's use two */
    int64_t length_less;                         /* the length given short of the default by this */
    int ok;
};

#define BIG62 ((int64_t)1 << 62)

static const struct reach_case reach_cases[] = {
    {"cube strides {2^62-1, 1, 1}", reach_cube, BIG62 - 1, 1, 1, 0, 0},
    {"cube strides {1, 2^63/3, 1}", reach_cube, 1, INT64_MAX / 3 + 1, 1, 0, 0},
    {"cube strides {1, 2^40, 1}", reach_cube, 1, (int64_t)1 << 40, 1, 0, 0},
    {"label strides {1, 2^61}", reach_labels, 1, (int64_t)1 << 61, 0, 0, 0},
    {"mask row stride 2^62-1", reach_mask, BIG62 - 1, ROWS, 0, 0, 0},
    {"cube strides {2^62, 2^62, 0}", reach_cube, BIG62, BIG62, 0, 0, 0},
    {"cube one element short", reach_cube, 1, ROWS, PIXELS, 1, 0},
    {"labels one entry short", reach_labels, 1, ROWS, 0, 1, 0},
    {"mask one byte short", reach_mask, 1, ROWS, 0, 1, 0},
    {"a negative cube length", reach_cube, 1, ROWS, PIXELS, PIXELS * BANDS + 1, 0},
    {"cube row-major, its exact length", reach_cube, COLS, 1, PIXELS, 0, 1},
    {"cube all strides 0, length 1", reach_cube, 0, 0, 0, PIXELS * BANDS - 1, 1},
    {"labels transposed, their exact length", reach_labels, COLS, 1, 0, 0, 1},
    {"mask transposed, its exact length", reach_mask, COLS, 1, 0, 0, 1},
};

static void reach_checks(const double* planar, const uint8_t* mask) {
    static int32_t labels[PIXELS];
    size_t n;
    for (n = 0; n < sizeof reach_cases / sizeof reach_cases[0]; ++n) {
        const struct reach_case* k = &reach_cases[n];
        tavlin_cube cube = tavlin_cube_column_major(planar, PIXELS * BANDS, TAVLIN_DOUBLE, ROWS, COLS, BANDS);
        tavlin_segment_options options;
        tavlin_result result;
        char message[320];
        int64_t label_rows = 1, label_cols = ROWS, label_length = PIXELS;
        const char* named = "The cube";
        int status, i, untouched = 1;
        tavlin_default_options(&options);
        options.count = 30;
        options.mask = mask;
        options.mask_row_stride = 1;
        options.mask_col_stride = ROWS;
        options.mask_length = PIXELS;
        if (k->part == reach_cube) {
            cube.row_stride = k->row_stride;
            cube.col_stride = k->col_stride;
            cube.band_stride = k->band_stride;
            cube.length -= k->length_less;
        } else if (k->part == reach_labels) {
            label_rows = k->row_stride;
            label_cols = k->col_stride;
            label_length -= k->length_less;
            named = "The label target";
        } else {
            options.mask_row_stride = k->row_stride;
            options.mask_col_stride = k->col_stride;
            options.mask_length -= k->length_less;
            named = "The mask";
        }
        for (i = 0; i < PIXELS; ++i) labels[i] = -7;
        status = tavlin_segment(&cube, &options, labels, label_rows, label_cols, &result, message, sizeof message,
                                label_length);
        printf("reach, %s: status %d %s\n", k->what, status, message);
        if (k->ok) {
            check(status == TAVLIN_OK && result.label_count > 1, k->what);
            if (status == TAVLIN_OK) tavlin_free_result(&result);
            continue;
        }
        for (i = 0; i < PIXELS; ++i) untouched = untouched && labels[i] == -7;
        check(status == TAVLIN_ERROR_ARGUMENT && strncmp(message, named, strlen(named)) == 0, k->what);
        check(untouched && result.seed_rows == NULL, "a refused reach writes no label");
    }
}

/* The interface's version: the header's, the library's, and a caller built
 * against the 1.1.0 header, whose cube begins with its data pointer (and
 * a cube made by hand without the version) told so before anything else
 * is read. */
struct cube_of_version_1 {
    const void* data;
    int32_t type, rows, cols, bands;
    int64_t row_stride, col_stride, band_stride;
    int32_t origin_row, origin_col, scene_rows, scene_cols;
};

static void abi_checks(const double* planar) {
    static int32_t labels[PIXELS];
    struct cube_of_version_1 old_cube;
    tavlin_cube by_hand;
    tavlin_segment_options options;
    tavlin_result result;
    char message[320];
    int status;
    check(tavlin_abi_version() == TAVLIN_ABI_VERSION, "the library's ABI version is the header's");
    memset(&old_cube, 0, sizeof old_cube);
    old_cube.data = planar;
    old_cube.type = TAVLIN_DOUBLE;
    old_cube.rows = ROWS;
    old_cube.cols = COLS;
    old_cube.bands = BANDS;
    old_cube.row_stride = 1;
    old_cube.col_stride = ROWS;
    old_cube.band_stride = PIXELS;
    old_cube.scene_rows = -1;
    old_cube.scene_cols = -1;
    tavlin_default_options(&options);
    options.count = 30;
    status = tavlin_segment((const tavlin_cube*)(const void*)&old_cube, &options, labels, 1, ROWS, &result, message,
                            sizeof message, PIXELS);
    check(status == TAVLIN_ERROR_ABI && strstr(message, "abi_version") != NULL, "a cube of ABI 1 refused");
    memset(&by_hand, 0, sizeof by_hand);
    by_hand.data = planar;
    status = tavlin_segment(&by_hand, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_ERROR_ABI, "a cube without its version refused");
    check(strstr(tavlin_status_text(TAVLIN_ERROR_ABI), "tavlin.h") != NULL, "the ABI status's text");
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
    cube = tavlin_cube_column_major(planar, PIXELS * BANDS, TAVLIN_DOUBLE, ROWS, COLS, BANDS);
    for (kind = 1; kind <= 4; ++kind) {
        tavlin_default_options(&options);
        options.count = 30;
        options.kind = kind;
        sprintf(kind_name, "kind %d, column-major doubles", kind);
        compare(kind_name, &cube, &options);
    }

    /* The weight fitted to the scene: at least the kind's constant, and the
     * weight the call reports is the weight it used. */
    for (kind = 1; kind <= 4; ++kind) {
        double fitted;
        tavlin_default_options(&options);
        options.count = 30;
        options.kind = kind;
        options.default_weight = TAVLIN_WEIGHT_FITTED;
        sprintf(kind_name, "kind %d, the fitted weight", kind);
        compare(kind_name, &cube, &options);
        status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
        fitted = result.weight;
        tavlin_free_result(&result);
        options.default_weight = 1;
        status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
        check(status == TAVLIN_OK && fitted >= result.weight && fitted < 1.0, "the fitted weight, at least the kind's");
        tavlin_free_result(&result);
        options.default_weight = 0;
        options.weight = fitted;
        sprintf(kind_name, "kind %d, the fitted weight given", kind);
        compare(kind_name, &cube, &options);
    }

    /* A C-ordered uint16 cube with a no-data border and a mask, its own
     * weight, normalisation off, two threads. */
    words = tavlin_cube_strided(interleaved, PIXELS * BANDS, TAVLIN_UINT16, ROWS, COLS, BANDS, COLS * BANDS, BANDS, 1);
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
    options.mask_length = PIXELS;
    options.threads = 2;
    compare("C-ordered uint16 with no-data and a mask", &words, &options);

    /* Progress: ten iterations, the last reported. */
    tavlin_default_options(&options);
    options.count = 30;
    options.progress = count_progress;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_OK && progress_calls == 10 && last_done == 10, "progress told of ten iterations");
    tavlin_free_result(&result);
    options.progress = stop_at_three;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_ERROR_INTERRUPTED && result.seed_rows == NULL, "a progress callback stops the call");

    /* The one-band warning. */
    options.progress = NULL;
    options.kind = 2;
    options.warning = count_warning;
    cube.bands = 1;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_OK && warnings == 1, "one warning for one band with the angle");
    tavlin_free_result(&result);
    cube.bands = BANDS;

    /* Codes and messages. */
    tavlin_default_options(&options);
    options.count = 30;
    planar[7] = NAN;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_ERROR_NOT_FINITE && strstr(message, "NaN") != NULL, "NaN refused with its text");
    planar[7] = 1e200;
    options.normalize = 0;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS);
    check(status == TAVLIN_ERROR_RANGE && result.largest == 1e200, "overflow refused, the largest value reported");
    planar[7] = value_at(7, 0, 0);
    options.normalize = 1;
    cube.origin_row = 4;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, message, 8, PIXELS);
    check(status == TAVLIN_ERROR_NOT_SUPPORTED && strlen(message) == 7, "a window refused, the message cut to the buffer");
    cube.origin_row = 0;
    options.kind = 9;
    status = tavlin_segment(&cube, &options, labels, 1, ROWS, &result, NULL, 0, PIXELS);
    check(status == TAVLIN_ERROR_ARGUMENT, "an unknown kind refused");
    check(tavlin_segment(NULL, &options, labels, 1, ROWS, &result, message, sizeof message, PIXELS) == TAVLIN_ERROR_ARGUMENT,
          "a NULL cube refused");
    check(strcmp(tavlin_status_text(TAVLIN_ERROR_MEMORY), "out of memory") == 0, "the static text of a code");

    reach_checks(planar, mask);
    abi_checks(planar);

    if (failures > 0) {
        printf("%d checks failed\n", failures);
        return EXIT_FAILURE;
    }
    printf("every check passed\n");
    return EXIT_SUCCESS;
}
