// The compiled half of the command's CSV writer.
#ifndef TAVLIN_PYTHON_TEXT_FUNCTIONS_H
#define TAVLIN_PYTHON_TEXT_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds csv_rows (and csv_rows_available) to the module.
void define_text_functions(pybind11::module_& module);

#endif
