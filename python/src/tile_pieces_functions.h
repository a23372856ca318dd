// The compiled entries of the tiled connectivity pass.
#ifndef TAVLIN_PYTHON_TILE_PIECES_FUNCTIONS_H
#define TAVLIN_PYTHON_TILE_PIECES_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds _connectivity_pieces, _merge_pieces and _whole_map_connectivity to the
// module.
void define_tile_pieces_functions(pybind11::module_& module);

#endif
