// The floating-point control state the engine's results assume, set for the
// span of an engine call on every thread that computes for it: round to
// nearest, subnormal inputs and results kept (no flush-to-zero, no
// denormals-are-zero), NaNs propagated (no default-NaN mode), every
// exception masked. A host or a library built with fast-math can switch
// flush-to-zero on for a whole process; the engine's bits must not follow.
//
// x86 (SSE arithmetic): the MXCSR. ARM64 (GCC, clang): the FPCR. Elsewhere
// the state is left as it is.
#ifndef TAVLIN_ENGINE_FP_STATE_H
#define TAVLIN_ENGINE_FP_STATE_H

#include <cstdint>

// Saves the calling thread's state and sets the engine's on construction;
// restores the saved state, status flags included, on destruction.
class EngineFloatingPoint {
public:
    EngineFloatingPoint();
    ~EngineFloatingPoint();
    EngineFloatingPoint(const EngineFloatingPoint&) = delete;
    EngineFloatingPoint& operator=(const EngineFloatingPoint&) = delete;

private:
    uint64_t saved_;
};

#endif
