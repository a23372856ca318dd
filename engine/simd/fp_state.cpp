#include "fp_rules.h"

#include "fp_state.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define TAVLIN_FP_MXCSR 1
#include <xmmintrin.h>
#elif (defined(__aarch64__) || defined(_M_ARM64)) && (defined(__GNUC__) || defined(__clang__))
#define TAVLIN_FP_FPCR 1
#endif

namespace {

#ifdef TAVLIN_FP_MXCSR
// Every exception masked (bits 7-12), round to nearest (bits 13-14 clear),
// flush-to-zero (bit 15) and denormals-are-zero (bit 6) off, no flags set.
constexpr uint32_t engine_mxcsr = 0x1f80u;

uint64_t read_state() { return _mm_getcsr(); }
void write_state(uint64_t state) { _mm_setcsr(static_cast<unsigned>(state)); }
uint64_t engine_state(uint64_t) { return engine_mxcsr; }
#elif defined(TAVLIN_FP_FPCR)
// Cleared: the trap enables (bits 8-12, 15), FZ16 (19), the rounding mode
// (22-23: to nearest), flush-to-zero (24), default NaN (25), and the
// alternate handling bits FIZ, AH, NEP (0-2, where the processor has them);
// the others are kept.
constexpr uint64_t engine_cleared = (0x1full << 8) | (1ull << 15) | (1ull << 19) | (3ull << 22) | (1ull << 24) |
                                    (1ull << 25) | 0x7ull;

uint64_t read_state() {
    uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
void write_state(uint64_t state) { __asm__ volatile("msr fpcr, %0" : : "r"(state)); }
uint64_t engine_state(uint64_t saved) { return saved & ~engine_cleared; }
#else
uint64_t read_state() { return 0; }
void write_state(uint64_t) {}
uint64_t engine_state(uint64_t saved) { return saved; }
#endif

}  // namespace

EngineFloatingPoint::EngineFloatingPoint() : saved_(read_state()) { write_state(engine_state(saved_)); }

EngineFloatingPoint::~EngineFloatingPoint() { write_state(saved_); }
