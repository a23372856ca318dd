// Scratch memory of the engine: the public workspace and allocator
// (tavlin/workspace.h), named here as the engine's own files name them.
#ifndef TAVLIN_ENGINE_SCRATCH_H
#define TAVLIN_ENGINE_SCRATCH_H

#include "../include/tavlin/workspace.h"

using tavlin::ScratchAllocator;
using tavlin::Workspace;
using tavlin::standard_allocator;

#endif
