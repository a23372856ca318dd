// The spectral angle of a cosine as the engine's scalar code takes it (the
// reference measures, the hoisted values): the engine's acos of the cosine
// clamped to [-1, 1], NaN kept; the same bits as the vector levels give.
#ifndef TAVLIN_ENGINE_ANGLE_OF_COSINE_H
#define TAVLIN_ENGINE_ANGLE_OF_COSINE_H

double angle_of_cosine(double cosine);

#endif
