#include "private_segment_interrupt.h"

#include "mex.h"

#if defined(HAVE_OCTAVE)

// Octave's own interrupt state, from the header of the Octave being built against.
#include "quit.h"

bool host_interrupt_pending(void*) { return octave_interrupt_state > 0; }

void raise_host_interrupt() { octave_quit(); }

#else

bool host_interrupt_pending(void*) { return false; }

void raise_host_interrupt() {}

#endif
