# velmarix_library(NAME DIR) builds every *.cpp of DIR (and of DIR/linux on
# Linux) except *_test.cpp into a static library, every *_test.cpp into one
# GoogleTest executable NAME_tests registered with CTest, and DIR/testing/*.cpp
# into NAME_testing, the library's test doubles. New files join the build
# without editing CMake.
#
# No target carries an absolute path (the test data, a helper program) in its
# compile definitions: the path would differ between two clones and make every
# object of the target miss the compiler cache. The one file that needs a path
# gets it alone: set_property(SOURCE file APPEND PROPERTY COMPILE_DEFINITIONS ...).
function(velmarix_library name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/linux/*.cpp)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/linux/*_test.cpp ${dir}/testing/*_test.cpp)
  file(GLOB _testing CONFIGURE_DEPENDS ${dir}/testing/*.cpp)
  if(_tests)
    list(REMOVE_ITEM _sources ${_tests})
    list(REMOVE_ITEM _testing ${_tests})
  endif()
  if(NOT _sources)
    message(FATAL_ERROR "velmarix_library(${name}): no sources in ${dir}")
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/libs)
  if(VELMARIX_BUILD_TESTS)
    # Test doubles (fake service, local chunk folders) are shared by tests and benchmarks.
    if(_testing)
      add_library(${name}_testing STATIC ${_testing})
      target_link_libraries(${name}_testing PUBLIC ${name} GTest::gtest)
    endif()
    if(_tests)
      add_executable(${name}_tests ${_tests})
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main)
      velmarix_test_pch(${name}_tests)
      if(_testing)
        target_link_libraries(${name}_tests PRIVATE ${name}_testing)
      endif()
      # The time limit only ends a test that hangs: on a loaded machine with
      # two cores a test that takes seconds alone takes minutes.
      # VELMARIX_TEST_PROPERTIES: more properties of a library's tests (a resource lock, say).
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1800 ${VELMARIX_TEST_PROPERTIES})
    endif()
  endif()
endfunction()

# velmarix_test_link(NAME LIBS...) links more libraries into NAME's tests: the
# test doubles of the libraries below it, say. Only libraries NAME builds on
# (README.md's layering table; the velmarix_layering test checks).
function(velmarix_test_link name)
  if(TARGET ${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${ARGN})
  endif()
endfunction()

# velmarix_test_pch(TARGET) gives a test program the precompiled GoogleTest
# header that every test program shares: the first one to ask makes it, the
# others reuse it (all are built with the same flags). GoogleTest is most of
# what a small test file parses. nlohmann's header and the standard ones stay
# out: a header that big costs more to load in every file than it saves.
# A caller whose test programs are compiled with other flags sets
# VELMARIX_OWN_TEST_PCH around its velmarix_library(): they get one of their own.
function(velmarix_test_pch target)
  get_property(_owner GLOBAL PROPERTY VELMARIX_TEST_PCH)
  if(VELMARIX_OWN_TEST_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  elseif(_owner)
    target_precompile_headers(${target} REUSE_FROM ${_owner})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
    set_property(GLOBAL PROPERTY VELMARIX_TEST_PCH ${target})
  endif()
endfunction()
