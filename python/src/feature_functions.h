// The compiled entries behind tavlin.features and the quality measures.
#ifndef TAVLIN_PYTHON_FEATURE_FUNCTIONS_H
#define TAVLIN_PYTHON_FEATURE_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds features, undersegmentation_error, boundary_recall and compactness to
// the module.
void define_feature_functions(pybind11::module_& module);

#endif
