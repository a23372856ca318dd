// The compiled entries behind the tiled segmentation of a scene larger than
// one call: the scene's plan, the halo and the clustering of one window.
#ifndef TAVLIN_PYTHON_TILE_FUNCTIONS_H
#define TAVLIN_PYTHON_TILE_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds _scan_tile, _scene_plan, _halo and _segment_window to the module.
void define_tile_functions(pybind11::module_& module);

#endif
