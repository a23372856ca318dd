// Runs one decoded call through the stand-in host and checks what every call
// must satisfy, whatever its arguments: it either raises one of the module's
// host errors (or the host's own out-of-memory error) or returns the four
// outputs in their documented classes and shapes; either way the allocator's
// ledger is empty afterwards and no array is left behind.
#ifndef TAVLIN_TESTS_FUZZ_CALL_CHECK_H
#define TAVLIN_TESTS_FUZZ_CALL_CHECK_H

#include <string>

#include "call_decoder.h"

// The allocation ceiling the fuzz target and the replay tests run under: the
// module asks for about 30 bytes per pixel, so no call may grow past some
// ten thousand pixels and every call stays fast.
constexpr size_t fuzz_allocation_cap = 256 * 1024;

struct CallVerdict {
    std::string fault;       // empty when the call behaved
    bool returned = false;   // the call returned its outputs
    std::string identifier;  // of the host error it raised otherwise
    std::string message;
};

// Expects no live block and no array but the call's inputs beforehand.
CallVerdict run_checked_call(const DecodedCall& call);

#endif
