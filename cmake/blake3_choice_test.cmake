# The choice of BLAKE3 sources in blake3.cmake, over folders laid out as the
# package lays them out: the newest checked version is built, whatever newer
# one lies beside it, and a folder with none stops the configure.
# Usage: cmake -DWORK=DIR -P blake3_choice_test.cmake (DIR: a scratch folder).
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/blake3.cmake")

# Each case: the versions present, then "->" and the version chosen, or "->"
# alone where the configure must stop.
set(_cases
  "1.3.1 -> 1.3.1"
  "1.3.1 1.9.0 -> 1.3.1"
  "1.3.1 1.8.0 -> 1.8.0"
  "1.3.2 -> "
  "1.9.0 2.0.0 -> ")
set(_checked 1.3.1 1.8.0)

set(_index 0)
foreach(_case IN LISTS _cases)
  string(REGEX REPLACE " *->.*" "" _present "${_case}")
  string(REGEX REPLACE ".*-> *" "" _expected "${_case}")
  separate_arguments(_present)
  math(EXPR _index "${_index} + 1")
  set(_registry "${WORK}/case${_index}")
  file(REMOVE_RECURSE "${_registry}")
  foreach(_version IN LISTS _present)
    file(WRITE "${_registry}/blake3-${_version}/c/blake3.h"
      "#define BLAKE3_H\n#define BLAKE3_VERSION_STRING \"${_version}\"\n#define BLAKE3_KEY_LEN 32\n")
  endforeach()
  # A configure that stops cannot be caught in this process: a child runs it.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DREGISTRY=${_registry} "-DCHECKED=${_checked}"
            -P "${CMAKE_CURRENT_LIST_DIR}/blake3_choice_run.cmake"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  # The message comes wrapped to the terminal's width.
  string(REGEX REPLACE "[ \n]+" " " _err "${_err}")
  if(_expected)
    if(NOT _status EQUAL 0 OR NOT _out MATCHES "chosen: ${_registry}/blake3-${_expected}/c")
      message(FATAL_ERROR "${_case}: expected ${_expected}, got status ${_status}: ${_out}${_err}")
    endif()
  elseif(_status EQUAL 0 OR NOT _err MATCHES "none is a version that libs/base/blake3_pieces was checked")
    message(FATAL_ERROR "${_case}: expected the configure to stop, got status ${_status}: ${_out}${_err}")
  endif()
endforeach()
message(STATUS "blake3 choice: ${_index} cases hold")
