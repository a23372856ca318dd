// The compiled entries behind the striped mode of the tiled segmentation:
// a stripe of the scene held on its worker across the iterations.
#ifndef TAVLIN_PYTHON_STRIPE_FUNCTIONS_H
#define TAVLIN_PYTHON_STRIPE_FUNCTIONS_H

#include <pybind11/pybind11.h>

// Adds _open_stripe, the class _Stripe and _update_seed_states to the module.
void define_stripe_functions(pybind11::module_& module);

#endif
