#include "fp_rules.h"

#include "simd_level.h"

#include "simd_support.h"

// The processor is asked directly (cpuid, and xgetbv for the registers the
// operating system saves), rather than through a compiler's run-time library:
// GCC's __builtin_cpu_supports needs a symbol that Apple's and Microsoft's
// runtimes lack.
#ifdef TAVLIN_HAVE_AVX2
#if defined(__GNUC__) || defined(__clang__)
#include <cpuid.h>
#else
#include <intrin.h>
#endif
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif
#endif

namespace {

#ifdef TAVLIN_HAVE_AVX2

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r;
#if defined(__GNUC__) || defined(__clang__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    int values[4];
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    r.eax = static_cast<uint32_t>(values[0]);
    r.ebx = static_cast<uint32_t>(values[1]);
    r.ecx = static_cast<uint32_t>(values[2]);
    r.edx = static_cast<uint32_t>(values[3]);
#endif
    return r;
}

// XCR0: the register states the operating system saves on a context switch.
// Only to be read where cpuid reports OSXSAVE.
uint64_t enabled_register_states() {
#if defined(__GNUC__) || defined(__clang__)
    // The instruction rather than the _xgetbv intrinsic, which GCC and clang
    // only allow in functions compiled for XSAVE.
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#else
    return _xgetbv(0);
#endif
}

constexpr uint32_t leaf1_ecx_fma = 1u << 12;
constexpr uint32_t leaf1_ecx_osxsave = 1u << 27;
constexpr uint32_t leaf1_ecx_avx = 1u << 28;
constexpr uint32_t leaf7_ebx_avx2 = 1u << 5;
constexpr uint32_t leaf7_ebx_avx512f = 1u << 16;
// XCR0 bits: SSE (XMM) and AVX (upper YMM) state; AVX-512 adds the opmask
// registers, the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t ymm_states = 0x6;
constexpr uint64_t zmm_states = 0xe0;

// macOS saves the AVX-512 state only for threads that have used it, so XCR0
// leaves it out until then; the kernel says whether it supports it.
bool os_supports_avx512(uint64_t xcr0) {
#ifdef __APPLE__
    (void)xcr0;
    int supported = 0;
    size_t size = sizeof(supported);
    return sysctlbyname("hw.optional.avx512f", &supported, &size, nullptr, 0) == 0 && supported != 0;
#else
    return (xcr0 & zmm_states) == zmm_states;
#endif
}

// The widest level the processor and its operating system run.
SimdLevel processor_level() {
    if (cpuid(0, 0).eax < 7) return simd_sse2;
    const CpuidRegisters leaf1 = cpuid(1, 0);
    if ((leaf1.ecx & (leaf1_ecx_osxsave | leaf1_ecx_avx)) != (leaf1_ecx_osxsave | leaf1_ecx_avx)) return simd_sse2;
    const uint64_t xcr0 = enabled_register_states();
    if ((xcr0 & ymm_states) != ymm_states) return simd_sse2;
    const CpuidRegisters leaf7 = cpuid(7, 0);
    if ((leaf7.ebx & leaf7_ebx_avx2) == 0) return simd_sse2;
    if ((leaf7.ebx & leaf7_ebx_avx512f) != 0 && os_supports_avx512(xcr0)) return simd_avx512;
    return simd_avx2;
}

#endif

}  // namespace

const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case simd_portable: return "portable";
        case simd_sse2: return "sse2";
        case simd_avx2: return "avx2";
        case simd_avx512: return "avx512";
        default: return "best";
    }
}

bool simd_level_available(SimdLevel level) {
    switch (level) {
        case simd_portable:
            return true;
        case simd_sse2:
#ifdef TAVLIN_HAVE_SSE2
            return true;
#else
            return false;
#endif
        case simd_avx2:
        case simd_avx512:
#ifdef TAVLIN_HAVE_AVX2
            return processor_level() >= level;
#else
            return false;
#endif
        default:
            return false;
    }
}

SimdLevel best_simd_level() {
    for (int32_t level = simd_level_count - 1; level > simd_portable; --level) {
        if (simd_level_available(static_cast<SimdLevel>(level))) return static_cast<SimdLevel>(level);
    }
    return simd_portable;
}

bool fused_multiply_add_available() {
#ifdef TAVLIN_HAVE_AVX2
    const CpuidRegisters leaf1 = cpuid(1, 0);
    if ((leaf1.ecx & (leaf1_ecx_osxsave | leaf1_ecx_avx)) != (leaf1_ecx_osxsave | leaf1_ecx_avx)) return false;
    if ((enabled_register_states() & ymm_states) != ymm_states) return false;
    return (leaf1.ecx & leaf1_ecx_fma) != 0 || processor_level() >= simd_avx512;
#else
    return false;
#endif
}
