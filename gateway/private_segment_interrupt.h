// Ctrl-C during a long call. Octave lets a compiled extension see a pending
// interrupt (its signal handler counts it in octave_interrupt_state) and act
// on it the host's way; MATLAB documents no such hook for MEX files, so there
// the call runs to its end and the interrupt takes effect after it returns.
#ifndef TAVLIN_GATEWAY_PRIVATE_SEGMENT_INTERRUPT_H
#define TAVLIN_GATEWAY_PRIVATE_SEGMENT_INTERRUPT_H

// True while the user has asked to interrupt; the engine's interrupted hook,
// asked on the calling thread only. Always false on a host without the hook.
bool host_interrupt_pending(void* context);

// Hands a pending interrupt to the host, which then unwinds the call as it
// unwinds its own interrupted functions (back to the prompt). Returns when
// none is pending any more.
void raise_host_interrupt();

#endif
