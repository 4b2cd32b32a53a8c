# BLAKE3 comes from the reference C sources that Debian ships in librust-blake3-dev.
# They are compiled from where the package installs them, with every x86-64 SIMD
# back end so that blake3_dispatch.c can pick the best one at run time.
file(GLOB _blake3_headers "/usr/share/cargo/registry/blake3-*/c/blake3.h")
if(NOT _blake3_headers)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
list(SORT _blake3_headers COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_headers 0 _blake3_header)
get_filename_component(BLAKE3_SOURCE_DIR "${_blake3_header}" DIRECTORY)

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
