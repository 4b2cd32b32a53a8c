# One choice of blake3_choice_test.cmake, in a process of its own.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/blake3.cmake")
string(REPLACE " " ";" CHECKED "${CHECKED}")
velmarix_blake3_source_dir(_dir "${REGISTRY}" ${CHECKED})
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "chosen: ${_dir}")
