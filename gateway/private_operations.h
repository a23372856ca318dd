// The operations of tavlin_private, the front ends' one private MEX file
// (tavlin_private.cpp dispatches on the call's first input, the operation's
// name). Each is called with the arguments as its own file documents them.
#ifndef TAVLIN_GATEWAY_PRIVATE_OPERATIONS_H
#define TAVLIN_GATEWAY_PRIVATE_OPERATIONS_H

#include "mex.h"

// tavlin_private('segment', cube, K, kind, ...): the inputs after the name
// (private_segment_arguments.h).
void segment_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// tavlin_private('features' | 'undersegmentation' | 'recall' | 'compactness',
// ...): every input, the name first (private_features_arguments.h).
void features_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// tavlin_private('hierarchy', cube, labels, counts, kind, shape, floor): the
// inputs after the name (private_hierarchy.cpp).
void hierarchy_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// [names, numbers, choices, front_end_kind, one_band_notes] =
// tavlin_private('kinds'): the engine's distance kinds as the M front end
// needs them, from the kind table: names a char matrix of each kind's name
// (one a row, in number order, blank-padded: cellstr reads it), numbers
// their numbers (a row), choices the text naming them for an error message
// ("'euclidean', ... or 1 to 4"), front_end_kind the kind a caller who names
// none gets, and one_band_notes, one row a kind like names, why a one-band
// cube gives the kind a plain grid, the warning's text (a blank row for a
// kind that tells one-band pixels apart).
void kinds_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#endif
