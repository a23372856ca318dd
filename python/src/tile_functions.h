// The compiled entries behind the tiled segmentation of a scene larger than
// one call: the scene's plan, the halo and the clustering of one window.
#ifndef TAVLIN_PYTHON_TILE_FUNCTIONS_H
#define TAVLIN_PYTHON_TILE_FUNCTIONS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tavlin/cube.h"
#include "tavlin/tiles.h"

// The plan a dict of _scene_plan stands for, made again from its request
// (raises as _scene_plan does).
tavlin::ScenePlan plan_of(const pybind11::dict& d);

// A part's mask: None, or a rows x cols array of bool or uint8 (any
// strides), nonzero inside, held in keep for as long as it is read.
tavlin::PixelMask window_mask(const pybind11::object& mask, const tavlin::Cube& window, pybind11::array& keep);

// Adds _scan_tile, _scene_plan, _halo and _segment_window to the module.
void define_tile_functions(pybind11::module_& module);

#endif
