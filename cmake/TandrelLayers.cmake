# tandrel_layer(NAME DIR [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Builds tandrel_NAME from every .cpp directly in DIR.
function(tandrel_layer name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(_sources)
    add_library(tandrel_${name} STATIC ${_sources})
    target_link_libraries(tandrel_${name} PUBLIC tandrel_options ${ARG_PUBLIC_DEPS}
                          PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(tandrel_${name} INTERFACE)
    target_link_libraries(tandrel_${name} INTERFACE tandrel_options ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# tandrel_test(NAME DIR LIBS...)
# One test program per folder of tests/, registered with CTest.
function(tandrel_test name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(test_${name} ${_sources})
  target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TANDREL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    TIMEOUT 600)
endfunction()
