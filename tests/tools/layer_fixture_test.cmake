# Tests of tools/check_include_layers.cmake. Run as
#   cmake -DAOR_CHECK=CHECKER -DAOR_ARROWS=TABLE_FILE -DAOR_SOURCE=PROJECT -DAOR_WORK=DIR
#         -DAOR_CASE=fixture|planted -P tests/tools/layer_fixture_test.cmake
# fixture: the checker on tests/tools/layer_fixture must fail and report exactly the planted
#   includes and the folder without an entry, each with its file (and line), nothing else.
# planted: the checker on a copy of the project's src/ and python/ must pass, and fail,
#   naming the file and line, once one upward include is added to a stage's header.
cmake_minimum_required(VERSION 3.25)

# Runs the checker on `root`; its exit status in `status`, the lines it reported in `found`.
function(run_check root status found)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DAOR_ROOT=${root} -DAOR_ARROWS=${AOR_ARROWS} -P ${AOR_CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET TIMEOUT 50)
  string(REGEX MATCHALL "(^|\n)[^\n ]+: [^\n]*" lines "${errors}")
  set(places "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE ": .*" "" place "${line}")
    list(APPEND places ${place})
  endforeach()
  list(SORT places)
  set(${status} ${result} PARENT_SCOPE)
  set(${found} ${places} PARENT_SCOPE)
  message("${errors}")
endfunction()

function(expect_refused status found expected)
  if(status EQUAL 0)
    message(FATAL_ERROR "the check passed; expected it to refuse ${expected}")
  endif()
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "the check refused\n  ${found}\nexpected\n  ${expected}")
  endif()
endfunction()

if(AOR_CASE STREQUAL "fixture")
  run_check(${AOR_SOURCE}/tests/tools/layer_fixture status found)
  set(expected
    python/binding.cpp:4
    src/driver/work_arrays.h:3
    src/estimation/stage.h:8
    src/extra/unlisted.h
    src/general/front.cpp:4
    src/io/reader.cpp:4)
  expect_refused("${status}" "${found}" "${expected}")
elseif(AOR_CASE STREQUAL "planted")
  set(copy ${AOR_WORK}/layer_check_copy)
  file(REMOVE_RECURSE ${copy})
  file(COPY ${AOR_SOURCE}/src DESTINATION ${copy})
  file(GLOB python_sources ${AOR_SOURCE}/python/*.cpp)
  file(COPY ${python_sources} DESTINATION ${copy}/python)
  run_check(${copy} status found)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the check refused the project's own sources: ${found}")
  endif()
  set(header ${copy}/src/estimation/scores.h)
  file(STRINGS ${header} lines)
  file(READ ${header} content)
  string(REGEX MATCHALL "\n" lineFeeds "${content}")
  list(LENGTH lineFeeds lineCount)
  math(EXPR plantedLine "${lineCount} + 1")
  file(APPEND ${header} "#include \"driver/pipeline.h\"\n")
  run_check(${copy} status found)
  expect_refused("${status}" "${found}" "src/estimation/scores.h:${plantedLine}")
  file(REMOVE_RECURSE ${copy})
else()
  message(FATAL_ERROR "AOR_CASE must be fixture or planted")
endif()
