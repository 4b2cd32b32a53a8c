# BLAKE3 comes from the reference C sources that Debian ships in librust-blake3-dev.
# They are compiled from where the package installs them, with every x86-64 SIMD
# back end so that blake3_dispatch.c can pick the best one at run time.
#
# libs/base/blake3_pieces writes the hasher's internal fields (its stack of
# chaining values, its chunk counter) as blake3_hasher_update leaves them, so
# another layout or another way of merging would make every file hashed in
# pieces (every file over 1 MiB) hash wrong. Only the versions listed here,
# whose blake3.h and blake3_hasher_update the pieces were checked against,
# are built; for another one, run blake3_pieces_test against it and add it.
# 1.3.1 is Debian 12's; 1.8.0 keeps the same fields and the same merging.
set(VELMARIX_BLAKE3_CHECKED_VERSIONS 1.3.1 1.8.0)

# Sets `out_dir` to the c/ folder of the newest BLAKE3 under `registry` whose
# version is one of the remaining arguments, or stops the configure saying
# which versions it found and which it may use.
function(velmarix_blake3_source_dir out_dir registry)
  set(_checked ${ARGN})
  file(GLOB _headers "${registry}/blake3-*/c/blake3.h")
  if(NOT _headers)
    message(FATAL_ERROR "BLAKE3 C sources not found under ${registry}: install librust-blake3-dev")
  endif()
  set(_found "")
  set(_best_version "")
  set(_best_dir "")
  foreach(_header IN LISTS _headers)
    file(STRINGS "${_header}" _line REGEX "^#define BLAKE3_VERSION_STRING \"[^\"]*\"")
    string(REGEX REPLACE "^#define BLAKE3_VERSION_STRING \"([^\"]*)\".*" "\\1" _version "${_line}")
    get_filename_component(_dir "${_header}" DIRECTORY)
    if(NOT _line)
      set(_version "unknown")
    endif()
    list(APPEND _found "${_version} (${_dir})")
    if(_version IN_LIST _checked AND (NOT _best_version OR _version VERSION_GREATER _best_version))
      set(_best_version "${_version}")
      set(_best_dir "${_dir}")
    endif()
  endforeach()
  if(NOT _best_dir)
    list(JOIN _found ", " _found_text)
    list(JOIN _checked ", " _checked_text)
    message(FATAL_ERROR
      "BLAKE3 found: ${_found_text}; none is a version that libs/base/blake3_pieces was checked "
      "against (${_checked_text}). The pieces write the hasher's internal fields: with another layout every "
      "file over 1 MiB would hash wrong. Install one of those versions, or check the pieces against "
      "this one (blake3_pieces_test) and add it to VELMARIX_BLAKE3_CHECKED_VERSIONS in cmake/blake3.cmake.")
  endif()
  set(${out_dir} "${_best_dir}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # Included by a script (the test of the choice above): the function only.
  return()
endif()

set(VELMARIX_BLAKE3_REGISTRY "/usr/share/cargo/registry" CACHE PATH
    "The folder whose blake3-*/c holds the BLAKE3 C sources")

velmarix_blake3_source_dir(BLAKE3_SOURCE_DIR "${VELMARIX_BLAKE3_REGISTRY}" ${VELMARIX_BLAKE3_CHECKED_VERSIONS})
message(STATUS "BLAKE3 sources: ${BLAKE3_SOURCE_DIR}")

set(BLAKE3_SOURCES
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND BLAKE3_SOURCES
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
else()
  set(BLAKE3_DEFINITIONS BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${BLAKE3_SOURCES})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
target_compile_definitions(blake3 PRIVATE ${BLAKE3_DEFINITIONS})
target_compile_options(blake3 PRIVATE -O3 -w)

# The same sources built with ThreadSanitizer, for the one test that runs the
# hashing in several threads at once under it (libs/content): the race it
# looks for lies in these sources, which must therefore be instrumented too.
# Only in a tree built without another sanitizer, which cannot be mixed with it.
if(VELMARIX_BUILD_TESTS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(VELMARIX_THREAD_SANITIZER_TEST ON)
  add_library(blake3_tsan STATIC ${BLAKE3_SOURCES})
  target_include_directories(blake3_tsan SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
  target_compile_definitions(blake3_tsan PRIVATE ${BLAKE3_DEFINITIONS})
  target_compile_options(blake3_tsan PRIVATE -O1 -g -w -fsanitize=thread)
  target_link_options(blake3_tsan INTERFACE -fsanitize=thread)
endif()
