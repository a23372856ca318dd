// libFuzzer target: every input is decoded into one call of the module through
// the stand-in host and checked; a fault prints what went wrong and aborts, so
// libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "call_check.h"
#include "call_decoder.h"
#include "standin_host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    standin::set_allocation_cap(fuzz_allocation_cap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CallVerdict verdict;
    {
        DecodedCall call;
        decode_call(data, size, call);
        verdict = run_checked_call(call);
    }
    if (verdict.fault.empty() && standin::live_arrays() != 0) verdict.fault = "input arrays left behind";
    if (!verdict.fault.empty()) {
        std::fprintf(stderr, "TAVLIN fuzz fault: %s\n", verdict.fault.c_str());
        std::abort();
    }
    return 0;
}
