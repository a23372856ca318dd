# How a MEX module links, so that it loads into a host whose own C++ runtime
# is older than the compiler's.
#
# Linux: MATLAB loads the libstdc++.so.6 it bundles, not the system's, and
# refuses a module that needs a newer symbol version (R2024a and older lack
# GLIBCXX_3.4.30, which g++ 12 gives std::condition_variable::wait). The C++
# runtime is linked into the module instead (-static-libstdc++) and its
# symbols kept inside it (--exclude-libs), so the module neither needs nor
# lends any libstdc++ symbol; --gc-sections drops the parts of the runtime
# the module never calls, with the newer C library functions they would need
# (arc4random, glibc 2.36, for std::random_device). libgcc stays shared: an exception crossing the
# module's frames must meet one unwinder, and libgcc_s's symbol versions are
# old and stable. scripts/check-module-symbols.sh checks what a built module
# needs.
#
# MinGW-w64: the C++ runtime, libgcc and winpthread go into the module
# (-static): MATLAB's folders hold none of them, and a module that needs a
# DLL missing from PATH does not load.
function(tavlin_mex_link_options target)
  if(MINGW)
    target_link_options(${target} PRIVATE -static)
  elseif(UNIX AND NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,ALL -Wl,--gc-sections)
  endif()
endfunction()

# The MATLAB module's shape on Linux, for the symbol check where MATLAB is
# absent: the gateway and the engine linked as the MATLAB target links them,
# the host's mx and mex functions left for the host to supply (here declared
# by the stand-in's mex.h), mexFunction the only symbol exported.
function(tavlin_linux_module_check target folder)
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/standin)
  target_link_libraries(${target} PRIVATE tavlin_engine)
  tavlin_mex_link_options(${target})
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/mex_exports.map)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME TAVLIN SUFFIX .mexa64
    LIBRARY_OUTPUT_DIRECTORY ${folder})
endfunction()
