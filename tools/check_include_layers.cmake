# Checks the includes of a source tree against the table of allowed include arrows between
# its folders (the table is CMakeLists.txt's AOR_INCLUDE_ARROWS). Run as
#   cmake -DAOR_ROOT=TREE -DAOR_ARROWS=TABLE_FILE [-DAOR_STAMP=FILE] -P check_include_layers.cmake
# TABLE_FILE sets AOR_INCLUDE_ARROWS, one entry "FOLDER: MAY_INCLUDE..." per folder, and
# AOR_PARAMETER_HEADERS, the headers (relative to src/) that make up the folder
# `parameters` wherever they lie.
#
# The files checked are TREE/src/**/*.h, TREE/src/**/*.cpp and TREE/python/*.cpp. A file
# belongs to the folder under src/ that holds it (`parameters` for the parameter headers,
# `main` for a file directly in src/, `python` for python/). Each line
#   #include "FOLDER/..."   or   #include <FOLDER/...>   with FOLDER a folder of the table
# must name the file's own folder or one that its entry lists; a quoted include of a folder
# the table does not know, and a file in such a folder, are refused as well. Every refused
# include is reported as "FILE:LINE: ..."; then the script fails. On success it touches
# AOR_STAMP, if given.
cmake_minimum_required(VERSION 3.25)

foreach(required AOR_ROOT AOR_ARROWS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_include_layers: ${required} is not set")
  endif()
endforeach()
include(${AOR_ARROWS})

set(folders "")
foreach(entry IN LISTS AOR_INCLUDE_ARROWS)
  if(NOT entry MATCHES "^([a-z_]+):(.*)$")
    message(FATAL_ERROR "check_include_layers: malformed table entry \"${entry}\"")
  endif()
  set(folder ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "[a-z_]+" allowed "${CMAKE_MATCH_2}")
  list(APPEND folders ${folder})
  set(allowed_${folder} ${folder} ${allowed})
endforeach()

# The folder of a path relative to src/ ("driver/pipeline.h"), in `out`; empty when the
# path names no folder.
function(folder_of_header path out)
  if(path IN_LIST AOR_PARAMETER_HEADERS)
    set(${out} parameters PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The 1-based number of the first line of `file` that is `text`, in `out`.
function(line_number_of file text out)
  file(READ ${file} content)
  # List separators and brackets taken out, so that the content splits at line feeds only.
  string(REGEX REPLACE "[][;\\\\]" "_" content "${content}")
  string(REGEX REPLACE "[][;\\\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${content}")
  list(FIND lines "${text}" index)
  math(EXPR number "${index} + 1")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${AOR_ROOT} ${AOR_ROOT}/src/*.h ${AOR_ROOT}/src/*.cpp)
file(GLOB python_sources RELATIVE ${AOR_ROOT} ${AOR_ROOT}/python/*.cpp)
list(APPEND sources ${python_sources})
list(SORT sources)

set(refused 0)
foreach(source IN LISTS sources)
  if(source MATCHES "^python/")
    set(own python)
  elseif(source MATCHES "^src/([^/]+)$")
    set(own main)
  else()
    string(REGEX REPLACE "^src/" "" underSrc ${source})
    folder_of_header(${underSrc} own)
  endif()
  if(NOT own IN_LIST folders)
    message("${source}: the folder `${own}` has no entry in the table of include arrows")
    math(EXPR refused "${refused} + 1")
    continue()
  endif()
  file(STRINGS ${AOR_ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
      continue()
    endif()
    set(quoted ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
    folder_of_header("${path}" target)
    if(target STREQUAL "")
      continue()  # a header of the file's own folder, or a standard one
    endif()
    if(NOT target IN_LIST folders)
      if(quoted STREQUAL "<")
        continue()  # a library's header
      endif()
      set(why "`${path}` is in no folder of the table of include arrows")
    elseif(target IN_LIST allowed_${own})
      continue()
    else()
      list(REMOVE_ITEM allowed_${own} ${own})
      list(JOIN allowed_${own} ", " may)
      if(may STREQUAL "")
        set(may "nothing")
      endif()
      set(why "`${own}` may not include `${path}`, a header of `${target}` (it may include ${may})")
      list(APPEND allowed_${own} ${own})
    endif()
    line_number_of(${AOR_ROOT}/${source} "${line}" number)
    message("${source}:${number}: ${why}")
    math(EXPR refused "${refused} + 1")
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "check_include_layers: ${refused} refused (files or includes against the layers)")
endif()
if(DEFINED AOR_STAMP)
  file(TOUCH ${AOR_STAMP})
endif()
