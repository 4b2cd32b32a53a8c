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

set(_blake3_sources
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND _blake3_sources
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
else()
  set(_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(blake3 STATIC ${_blake3_sources})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
target_compile_definitions(blake3 PRIVATE ${_blake3_defs})
target_compile_options(blake3 PRIVATE -O3 -w)
