// The operations of tavlin_private, the front ends' one private MEX file
// (tavlin_private.cpp dispatches on the call's first input, the operation's
// name). Each is called with the arguments as its own file documents them.
#ifndef TAVLIN_GATEWAY_PRIVATE_OPERATIONS_H
#define TAVLIN_GATEWAY_PRIVATE_OPERATIONS_H

#include "mex.h"

// tavlin_private('segment', cube, K, kind, ...): the inputs after the name
// (tavlin_segment_arguments.h).
void segment_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// tavlin_private('features' | 'undersegmentation' | 'recall' | 'compactness',
// ...): every input, the name first (tavlin_features_arguments.h).
void features_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// [names, numbers, accepted, accepted_kinds, choices, one_band_blind] =
// tavlin_private('kinds'):
// the engine's distance kinds as the M front end needs them, from the kind
// table: names a char matrix of each kind's own name (one a row, in number
// order, blank-padded: cellstr reads it), numbers their numbers (a row),
// accepted every name a front end accepts (own names and aliases, one a row)
// with accepted_kinds the kind of each (a column), and choices the text
// naming them for an error message ("'euclidean', ... or 1 to 4"), and
// one_band_blind 1 for each kind that sees no difference between one-band
// pixels, else 0 (a row).
void kinds_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#endif
