# Run by ctest after the Octave tests (cmake -DFOLDER=<staging folder>
# "-DEXPECTED=<names>" -P staging_check.cmake): the staging folder holds the
# build's products and nothing else, so a test that leaves a file there (a
# workspace dump, a scratch file, a MEX file built in place) fails here.
cmake_minimum_required(VERSION 3.18)
file(GLOB_RECURSE found RELATIVE ${FOLDER} LIST_DIRECTORIES false ${FOLDER}/*)
set(extra)
foreach(name IN LISTS found)
  if(NOT name IN_LIST EXPECTED)
    list(APPEND extra ${name})
  endif()
endforeach()
if(extra)
  list(JOIN extra ", " extra_text)
  message(FATAL_ERROR "Files left in the staging folder ${FOLDER}: ${extra_text}")
endif()
list(LENGTH found count)
message(STATUS "${FOLDER}: the ${count} staged files only")
