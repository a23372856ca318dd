#include "host_layer.h"

#include <cstdlib>

namespace {

void* host_allocate(size_t bytes, void*) { return mxMalloc(static_cast<mwSize>(bytes)); }

void host_release(void* block, void*) { mxFree(block); }

}  // namespace

ScratchAllocator host_allocator() {
    ScratchAllocator allocator;
    allocator.allocate = host_allocate;
    allocator.release = host_release;
    allocator.context = nullptr;
    return allocator;
}

void raise_error(const char* identifier, const char* message) {
    mexErrMsgIdAndTxt(identifier, "%s", message);
    std::abort();  // the host's error call does not return
}

int32_t* create_int32_row(mxArray*& slot, int64_t count) {
    slot = mxCreateNumericMatrix(1, static_cast<mwSize>(count), mxINT32_CLASS, mxREAL);
    return static_cast<int32_t*>(mxGetData(slot));
}

double* create_double_row(mxArray*& slot, int64_t count) {
    slot = mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
    return static_cast<double*>(mxGetData(slot));
}

bool element_type_of(mxClassID id, ElementType& type) {
    switch (id) {
        case mxDOUBLE_CLASS: type = element_double; return true;
        case mxSINGLE_CLASS: type = element_single; return true;
        case mxINT8_CLASS: type = element_int8; return true;
        case mxUINT8_CLASS: type = element_uint8; return true;
        case mxINT16_CLASS: type = element_int16; return true;
        case mxUINT16_CLASS: type = element_uint16; return true;
        case mxINT32_CLASS: type = element_int32; return true;
        case mxUINT32_CLASS: type = element_uint32; return true;
        case mxINT64_CLASS: type = element_int64; return true;
        case mxUINT64_CLASS: type = element_uint64; return true;
        case mxLOGICAL_CLASS: type = element_logical; return sizeof(mxLogical) == 1;
        default: return false;
    }
}
