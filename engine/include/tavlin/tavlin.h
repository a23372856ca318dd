/* TAVLIN's C interface: superpixels of a hyperspectral cube from C, or from
 * any language that calls C (R, Julia, Rust, ...). Plain C types only; no
 * exception crosses it: every failure comes back as a status code with a
 * message text. Built as one shared library, libtavlin.so (tavlin.dll on
 * Windows), which exports these functions and the engine's own log, acos
 * and tan (tavlin_math.h) only. docs/c-api.md describes the calls. */
#ifndef TAVLIN_C_API_H
#define TAVLIN_C_API_H

#include <stddef.h>
#include <stdint.h>

#include "tavlin_math.h" /* tavlin_log, tavlin_acos, tavlin_tan */

#if defined(_WIN32)
#if defined(TAVLIN_C_API_BUILD)
#define TAVLIN_API __declspec(dllexport)
#else
#define TAVLIN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TAVLIN_API __attribute__((visibility("default")))
#else
#define TAVLIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the interface's structures and calls this header
 * describes; the shared library's SONAME follows it (libtavlin.so.2).
 * Version 2 gave every descriptor the length of its buffer. */
#define TAVLIN_ABI_VERSION 2

/* Status codes: 0 is success. */
#define TAVLIN_OK 0
#define TAVLIN_ERROR_ARGUMENT 1      /* an option or descriptor the engine cannot use */
#define TAVLIN_ERROR_NOT_SUPPORTED 2 /* valid, but not computed yet (a window of a larger scene) */
#define TAVLIN_ERROR_NOT_FINITE 3    /* NaN or Inf in a pixel inside the mask */
#define TAVLIN_ERROR_RANGE 4         /* with normalize off the values overflow the distance sums (or, for the
                                        spectral angle, their squares underflow to 0) */
#define TAVLIN_ERROR_INTERRUPTED 5   /* the interrupt or the progress callback stopped the call */
#define TAVLIN_ERROR_MEMORY 6        /* out of memory */
#define TAVLIN_ERROR_INTERNAL 7      /* anything else; the message says what */
#define TAVLIN_ERROR_ABI 8           /* the cube's abi_version is not this library's: the caller was built
                                        against another tavlin.h */

/* Element types of a cube (and of labels: TAVLIN_INT32 only). */
#define TAVLIN_DOUBLE 0
#define TAVLIN_SINGLE 1
#define TAVLIN_INT8 2
#define TAVLIN_UINT8 3
#define TAVLIN_INT16 4
#define TAVLIN_UINT16 5
#define TAVLIN_INT32 6
#define TAVLIN_UINT32 7
#define TAVLIN_INT64 8
#define TAVLIN_UINT64 9
#define TAVLIN_LOGICAL 10

/* Warning codes handed to the warning callback. */
#define TAVLIN_WARNING_ONE_BAND 1 /* one band with a kind other than the Euclidean distance */

/* A cube: element (row, col, band) lies row_stride * row + col_stride * col
 * + band_stride * band elements (not bytes) from data; no stride negative.
 * The buffer at data holds length elements: a cube whose extents and
 * strides reach beyond them is refused before anything is read. The cube
 * is a window of a scene_rows x scene_cols scene starting at its pixel
 * (origin_row, origin_col); scene sizes of -1 mean the window is the
 * scene. Only a window that is its whole scene is computed so far.
 * abi_version comes first and must be TAVLIN_ABI_VERSION (the two
 * constructors below set it): the first word of an older caller's cube is
 * its data pointer, which is never that small number, so such a caller is
 * told so (TAVLIN_ERROR_ABI) before anything else of its call is read. */
typedef struct tavlin_cube {
    uint64_t abi_version; /* TAVLIN_ABI_VERSION */
    const void* data;
    int64_t length; /* elements of the buffer at data */
    int32_t type;   /* TAVLIN_DOUBLE ... TAVLIN_LOGICAL */
    int32_t rows;
    int32_t cols;
    int32_t bands;
    int64_t row_stride;
    int64_t col_stride;
    int64_t band_stride;
    int32_t origin_row;
    int32_t origin_col;
    int32_t scene_rows;
    int32_t scene_cols;
} tavlin_cube;

/* default_weight's value for the weight fitted to the scene: the median of
 * the kind's distance between neighbouring pixels times the kind's factor,
 * never below the kind's constant (docs/front-end.md); result.weight is the
 * weight used. */
#define TAVLIN_WEIGHT_FITTED 2

typedef struct tavlin_segment_options {
    int64_t count;           /* superpixels wanted, 1 .. 2147483647 */
    int32_t kind;            /* 1 Euclidean, 2 spectral angle, 3 SID, 4 SID times the tangent of the angle */
    int32_t default_weight;  /* nonzero: the kind's default spatial weight for the band count; */
                             /*   TAVLIN_WEIGHT_FITTED: the weight fitted to the scene (the front ends') */
    double weight;           /* else this one, 0 .. 1 */
    const uint8_t* mask;     /* NULL, or nonzero where a pixel holds data: */
    int64_t mask_row_stride; /*   entry (row, col) at mask[row * mask_row_stride + col * mask_col_stride] */
    int64_t mask_col_stride;
    int64_t mask_length;     /*   bytes of the buffer at mask */
    int32_t has_nodata;      /* nonzero: pixels whose every band equals nodata are outside */
    double nodata;           /* NaN too; a single cube's is rounded to single first */
    int32_t normalize;       /* nonzero: divide by the largest magnitude inside */
    int32_t floor_low_values;/* nonzero: the divergence kinds' floor on low values */
    int32_t connectivity;    /* nonzero: the connectivity pass */
    int32_t threads;         /* 0: the engine chooses */
    /* Asked on the calling thread while the cube is copied (between blocks),
     * before the first iteration and between iterations: nonzero stops the
     * call. */
    int (*interrupted)(void* context);
    void* interrupt_context;
    /* Told as each of the `total` iterations finishes, the last once the
     * labels are written, on the calling thread: zero stops the call. */
    int (*progress)(int32_t done, int32_t total, void* context);
    void* progress_context;
    /* Each warning with its text, on the calling thread. */
    void (*warning)(int32_t code, const char* text, void* context);
    void* warning_context;
} tavlin_segment_options;

/* What a segmentation gives besides the labels. The seed arrays belong to
 * the result: tavlin_free_result gives them back. */
typedef struct tavlin_result {
    int32_t label_count; /* L: labels run 1 .. L, 0 for a pixel no superpixel claimed */
    int32_t seed_count;  /* superpixels with a seed position */
    double* seed_rows;   /* L entries, 0-based (row, col) of each seed; NaN beyond seed_count */
    double* seed_cols;
    double weight;       /* the spatial weight used */
    double scale;        /* the values were divided by it */
    int64_t floored;     /* values raised to the floor */
    int64_t inside;      /* pixels inside the mask */
    int32_t count_used;  /* the count lowered to the pixels inside */
    double largest;      /* the largest magnitude inside */
} tavlin_result;

/* Sets the options to the defaults: count 0 (to be set), kind 1, the
 * default weight, no mask, no no-data value, normalize, floor and
 * connectivity on, threads chosen by the engine, no callbacks.
 * Kind 1, the Euclidean distance, is the engine's own default and has been
 * this call's since it was published: a program that leaves the kind as set
 * keeps its results. The front ends (MATLAB/Octave, Python, the tavlin
 * command) default to kind 2, the spectral angle, which ignores brightness
 * (shading, slope); set kind 2 for their results. Both defaults are the
 * engine's kind table's (tavlin/kinds.h: request_kind, front_end_kind). */
TAVLIN_API void tavlin_default_options(tavlin_segment_options* options);

/* A cube descriptor for a column-major rows x cols x bands array of `type`
 * (the layout of MATLAB, Octave, Fortran and R) in a buffer of length
 * elements. */
TAVLIN_API tavlin_cube tavlin_cube_column_major(const void* data, int64_t length, int32_t type, int32_t rows,
                                                int32_t cols, int32_t bands);

/* A cube descriptor for rows x cols x bands elements of `type` with the
 * given strides (in elements) in a buffer of length elements, the window's
 * origin 0 and its scene itself. */
TAVLIN_API tavlin_cube tavlin_cube_strided(const void* data, int64_t length, int32_t type, int32_t rows,
                                           int32_t cols, int32_t bands, int64_t row_stride, int64_t col_stride,
                                           int64_t band_stride);

/* Segments the cube. Writes the label of (row, col) to labels[row *
 * label_row_stride + col * label_col_stride] (rows * cols entries within
 * the label_length entries of the array; after a failure some may be
 * written) and fills *result. Returns a status code; on failure the
 * message (at most message_size bytes with its terminating zero; NULL for
 * none) says why, and *result holds nothing to free. Before reading or
 * writing anything, every descriptor's reach (its largest element offset
 * + 1, in 64-bit arithmetic checked for overflow) is checked against its
 * length. label_length comes last so that an older caller, whose call has
 * the other arguments in the same places, still gets its message. */
TAVLIN_API int tavlin_segment(const tavlin_cube* cube, const tavlin_segment_options* options, int32_t* labels,
                              int64_t label_row_stride, int64_t label_col_stride, tavlin_result* result,
                              char* message, size_t message_size, int64_t label_length);

/* Gives back the seed arrays of a result; a zeroed result is left alone. */
TAVLIN_API void tavlin_free_result(tavlin_result* result);

/* The fixed text of a status code. */
TAVLIN_API const char* tavlin_status_text(int status);

/* The library's version, "major.minor.patch". */
TAVLIN_API const char* tavlin_version(void);

/* The superpixel hierarchy (docs/c-api.md): nested levels of a label map,
 * its adjacent regions merged by the kind's distance between their mean
 * spectra, the cheapest merge first (Ward-like costs). */
typedef struct tavlin_hierarchy_options {
    int32_t kind;             /* 1 Euclidean, 2 spectral angle (the default), 3 SID, 4 SID times tan */
    double shape;             /* the shape term's weight, 0 (none) or more */
    int32_t floor_low_values; /* nonzero: the divergences' floor on low mean values */
    int32_t threads;          /* 0: the engine chooses */
} tavlin_hierarchy_options;

/* The levels; every array belongs to the result (tavlin_free_hierarchy).
 * Level l (0-based): region_count[l] regions, labelled 1 .. region_count[l]
 * at labels[l * rows * cols + row * cols + col] (0 where the base label is
 * 0), in the raster order of their first pixels; parent[parent_offset[l] +
 * i - 1] the label at level l of region i of the level below (the base
 * labels for l = 0). The merges in order: regions merge_kept[m] <
 * merge_absorbed[m], each named by the smallest base label it holds, at
 * merge_cost[m]. */
typedef struct tavlin_hierarchy_result {
    int32_t levels;
    int32_t rows;
    int32_t cols;
    int32_t base_count;    /* the largest base label */
    int32_t base_regions;  /* the base labels some pixel has */
    int32_t* region_count;
    int32_t* labels;
    int64_t* parent_offset; /* levels + 1 entries */
    int32_t* parent;
    int64_t merge_count;
    int32_t* merge_kept;
    int32_t* merge_absorbed;
    double* merge_cost;
} tavlin_hierarchy_result;

/* Kind 2, no shape term, the floor on, threads chosen by the engine. */
TAVLIN_API void tavlin_default_hierarchy_options(tavlin_hierarchy_options* options);

/* The hierarchy of the base labels (label of (row, col) at labels[row *
 * label_row_stride + col * label_col_stride], rows * cols entries within
 * the label_length entries of the array, 0 .. rows * cols, 0 for none)
 * over the cube, one level for each of the level_count counts (strictly
 * decreasing, 1 or more, at most the base regions). As tavlin_segment, it
 * refuses a cube of another abi_version first, and checks the cube's and
 * the labels' reaches against their lengths before reading anything.
 * Returns a status code; on failure the message says why and *result
 * holds nothing to free. */
TAVLIN_API int tavlin_hierarchy(const tavlin_cube* cube, const int32_t* labels, int64_t label_row_stride,
                                int64_t label_col_stride, int64_t label_length, const int64_t* counts,
                                int32_t level_count, const tavlin_hierarchy_options* options,
                                tavlin_hierarchy_result* result, char* message, size_t message_size);

/* Gives back a hierarchy's arrays; a zeroed result is left alone. */
TAVLIN_API void tavlin_free_hierarchy(tavlin_hierarchy_result* result);
/* The library's TAVLIN_ABI_VERSION: a caller loading the library at run
 * time compares it with the header's it was built with. */
TAVLIN_API int32_t tavlin_abi_version(void);

#ifdef __cplusplus
}
#endif

#endif
