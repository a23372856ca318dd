// libFuzzer target of the C interface: every input is decoded into one call
// of tavlin_segment over buffers of exactly their descriptors' lengths and
// checked; a fault prints what went wrong and aborts, and the sanitizers
// stop any access past a buffer, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "c_api_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CApiCall call;
    decode_c_api_call(data, size, call);
    const CApiVerdict verdict = run_checked_c_api_call(call);
    if (!verdict.fault.empty()) {
        std::fprintf(stderr, "TAVLIN C API fuzz fault: %s (status %d)\n", verdict.fault.c_str(), verdict.status);
        std::abort();
    }
    return 0;
}
