# How a MEX module links, so that it loads into a host whose own C++ runtime
# is older than the compiler's: cmake/flags.txt's mex_link entry for this
# platform (which says why), read by build_tavlin.m too.
function(tavlin_mex_link_options target)
  if(MINGW)
    tavlin_read_list(${PROJECT_SOURCE_DIR}/cmake/flags.txt "mex_link[ \t]+mingw" flags)
  elseif(UNIX AND NOT APPLE AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    tavlin_read_list(${PROJECT_SOURCE_DIR}/cmake/flags.txt "mex_link[ \t]+linux" flags)
  else()
    set(flags "")
  endif()
  if(flags)
    target_link_options(${target} PRIVATE ${flags})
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
