# Compiler flags, per compiler: cl.exe and clang-cl take MSVC's spellings,
# every other compiler (GCC, clang, Apple clang, MinGW-w64's GCC) GCC's.
#
# Results are fixed to the bit, so no compiler may fuse a multiply and an add
# into one rounding (contraction) or reassociate: this is the one place that
# says so. GCC's spelling is -ffp-contract=off (clang and Apple clang contract
# by default without it). MSVC has no such flag, and its /fp:precise
# contracts before Visual Studio 2022 17.0 once /arch:AVX2 or higher is given;
# /fp:strict never contracts, in every version, with no pragma in the sources.
if(MSVC)
  set(TAVLIN_FP_FLAGS /fp:strict)
  add_compile_options(/W4 ${TAVLIN_FP_FLAGS})
  # Visual Studio 2022 17.10 made std::mutex's constructor constexpr; a module
  # built so crashes on its first lock in a process that has loaded an older
  # msvcp140.dll, as a host application may have. getenv is standard C.
  add_compile_definitions(_DISABLE_CONSTEXPR_MUTEX_CONSTRUCTOR _CRT_SECURE_NO_WARNINGS)
else()
  set(TAVLIN_FP_FLAGS -ffp-contract=off -fno-fast-math)
  add_compile_options(-Wall -Wextra ${TAVLIN_FP_FLAGS})
endif()

# 32-bit x86: the arithmetic in SSE2 registers, every operation rounded to
# double as on every other target, never on the x87 unit (whose 80-bit
# registers round twice and differently).
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86|AMD64|amd64|x86_64)$")
  if(MSVC)
    add_compile_options(/arch:SSE2)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-msse2 -mfpmath=sse)
  else()
    message(FATAL_ERROR "TAVLIN on 32-bit x86 needs SSE2 arithmetic (GCC or clang: -msse2 -mfpmath=sse; "
                        "MSVC: /arch:SSE2), which this compiler (${CMAKE_CXX_COMPILER_ID}) is not known to take")
  endif()
endif()
