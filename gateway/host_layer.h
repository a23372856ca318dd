// The thin layer over the host's extension interface that the gateway uses to
// raise errors and build its outputs.
#ifndef TAVLIN_GATEWAY_HOST_LAYER_H
#define TAVLIN_GATEWAY_HOST_LAYER_H

#include "cxx17_check.h"

#include <cstdint>

#include "mex.h"
#include "tavlin/cube.h"
#include "tavlin/workspace.h"

// The engine's public names the gateways use unqualified.
using tavlin::ElementType;
using tavlin::ScratchAllocator;
using tavlin::Workspace;
using tavlin::element_double;
using tavlin::element_single;
using tavlin::element_int8;
using tavlin::element_uint8;
using tavlin::element_int16;
using tavlin::element_uint16;
using tavlin::element_int32;
using tavlin::element_uint32;
using tavlin::element_int64;
using tavlin::element_uint64;
using tavlin::element_logical;

// Raises a host error with an identifier; the message is passed as data, never
// as a format. Does not return.
[[noreturn]] void raise_error(const char* identifier, const char* message);

// The host's allocator, mxMalloc and mxFree, for the engine's scratch.
ScratchAllocator host_allocator();

// The engine's name of a host class; false for a class no cube may have.
bool element_type_of(mxClassID id, ElementType& type);

// Creates a 1 x count real array of the class, places it in the slot and gives
// its data.
int32_t* create_int32_row(mxArray*& slot, int64_t count);
double* create_double_row(mxArray*& slot, int64_t count);

#endif
