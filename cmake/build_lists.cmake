# Readers of the build's two lists, cmake/sources.txt (which sources make
# which module) and cmake/flags.txt (the compiler flags), which build_tavlin.m
# and the Octave package's Makefile read too. Either list changed reconfigures.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/cmake/sources.txt ${PROJECT_SOURCE_DIR}/cmake/flags.txt)

# The entries of `list_file` whose first word is `name`: the words after it.
function(tavlin_read_list list_file name out)
  file(STRINGS ${list_file} lines)
  set(words "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^${name}[ \t]+(.*)$")
      separate_arguments(rest UNIX_COMMAND "${CMAKE_MATCH_1}")
      list(APPEND words ${rest})
    endif()
  endforeach()
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# The sources of `module`, as paths from the top of the source tree.
function(tavlin_module_sources module out)
  tavlin_read_list(${PROJECT_SOURCE_DIR}/cmake/sources.txt ${module} sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The flags of entry `name` (fp, x86_32 or a level unit's path) for this
# compiler's style: msvc for cl.exe and clang-cl, gcc for every other.
function(tavlin_flags name out)
  if(MSVC)
    set(style msvc)
  else()
    set(style gcc)
  endif()
  string(REPLACE "." "\\." pattern "${name}")
  tavlin_read_list(${PROJECT_SOURCE_DIR}/cmake/flags.txt "${pattern}[ \t]+${style}" flags)
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The units with flags of their own: the sources cmake/flags.txt names
# (entries whose first word is a path ending in .cpp), each once.
function(tavlin_level_units out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/flags.txt lines)
  set(units "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^# \t][^ \t]*\\.cpp)[ \t]")
      list(APPEND units ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES units)
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# The platforms where the unit named `file` (its file name) takes its flags:
# cmake/flags.txt's platforms entry.
function(tavlin_unit_platforms file out)
  string(REPLACE "." "\\." pattern "${file}")
  tavlin_read_list(${PROJECT_SOURCE_DIR}/cmake/flags.txt "platforms[ \t]+${pattern}" platforms)
  set(${out} ${platforms} PARENT_SCOPE)
endfunction()

