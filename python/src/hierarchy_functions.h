// The compiled entry behind tavlin.hierarchy.
#ifndef TAVLIN_PYTHON_HIERARCHY_FUNCTIONS_H
#define TAVLIN_PYTHON_HIERARCHY_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds hierarchy to the module.
void define_hierarchy_functions(pybind11::module_& module);

#endif
