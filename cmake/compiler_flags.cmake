# Compiler flags, per compiler: cl.exe and clang-cl take MSVC's spellings,
# every other compiler (GCC, clang, Apple clang, MinGW-w64's GCC) GCC's.
#
# Results are fixed to the bit, so no compiler may fuse a multiply and an add
# into one rounding (contraction) or reassociate: the flags that say so are
# cmake/flags.txt's (its fp and x86_32 entries), which every build reads.
# GCC's spelling is -ffp-contract=off (clang and Apple clang contract by
# default without it); MSVC's /fp:strict never contracts, in every version,
# with no pragma in the sources.
tavlin_flags(fp TAVLIN_FP_FLAGS)
if(MSVC)
  add_compile_options(/W4 ${TAVLIN_FP_FLAGS})
  # Visual Studio 2022 17.10 made std::mutex's constructor constexpr; a module
  # built so crashes on its first lock in a process that has loaded an older
  # msvcp140.dll, as a host application may have. getenv is standard C.
  add_compile_definitions(_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR _CRT_SECURE_NO_WARNINGS)
else()
  add_compile_options(-Wall -Wextra ${TAVLIN_FP_FLAGS})
endif()

# 32-bit x86: the arithmetic in SSE2 registers, every operation rounded to
# double as on every other target, never on the x87 unit (whose 80-bit
# registers round twice and differently).
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86|AMD64|amd64|x86_64)$")
  if(MSVC OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    tavlin_flags(x86_32 x86_32_flags)
    add_compile_options(${x86_32_flags})
  else()
    message(FATAL_ERROR "TAVLIN on 32-bit x86 needs SSE2 arithmetic (GCC or clang: -msse2 -mfpmath=sse; "
                        "MSVC: /arch:SSE2), which this compiler (${CMAKE_CXX_COMPILER_ID}) is not known to take")
  endif()
endif()
