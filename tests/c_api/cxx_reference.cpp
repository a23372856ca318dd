#include "cxx_reference.h"

#include "tavlin/segment.h"

extern "C" int reference_segment(const tavlin_cube* c, const tavlin_segment_options* o, int32_t* labels,
                                 double* seed_rows, double* seed_cols, int32_t max_seeds, int32_t* label_count,
                                 int32_t* seed_count, double* scale) {
    tavlin::Cube cube;
    cube.data = c->data;
    cube.type = static_cast<tavlin::ElementType>(c->type);
    cube.rows = c->rows;
    cube.cols = c->cols;
    cube.bands = c->bands;
    cube.row_stride = c->row_stride;
    cube.col_stride = c->col_stride;
    cube.band_stride = c->band_stride;
    cube.length = c->length;
    cube.origin_row = c->origin_row;
    cube.origin_col = c->origin_col;
    cube.scene_rows = c->scene_rows;
    cube.scene_cols = c->scene_cols;
    tavlin::SegmentOptions options;
    options.count = o->count;
    options.kind = o->kind;
    options.default_weight = o->default_weight != 0;
    options.fitted_weight = o->default_weight == TAVLIN_WEIGHT_FITTED;
    options.weight = o->weight;
    options.mask.data = o->mask;
    options.mask.row_stride = o->mask_row_stride;
    options.mask.col_stride = o->mask_col_stride;
    options.mask.length = o->mask_length;
    options.has_nodata = o->has_nodata != 0;
    options.nodata = o->nodata;
    options.normalize = o->normalize != 0;
    options.floor_low_values = o->floor_low_values != 0;
    options.connectivity = o->connectivity != 0;
    options.threads = o->threads;
    tavlin::LabelTarget target;
    target.data = labels;
    target.type = tavlin::element_int32;
    target.row_stride = 1;
    target.col_stride = c->rows;
    target.length = static_cast<int64_t>(c->rows) * c->cols;
    tavlin::Workspace workspace(tavlin::standard_allocator());
    tavlin::Segmentation result;
    const tavlin::Status status = tavlin::segment_cube(cube, options, target, workspace, result);
    if (status != tavlin::status_ok) return static_cast<int>(status);
    *label_count = result.label_count;
    *seed_count = result.seed_count;
    *scale = result.scale;
    for (int32_t i = 0; i < result.label_count && i < max_seeds; ++i) {
        seed_rows[i] = result.seed_rows[i];
        seed_cols[i] = result.seed_cols[i];
    }
    return 0;
}
