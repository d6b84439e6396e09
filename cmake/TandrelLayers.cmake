# tandrel_layer(NAME "DIR[;DIR...]" [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Builds tandrel_NAME from every .cpp directly in the folders, except a
# program's main.cpp (the program's own target builds that).
function(tandrel_layer name dirs)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(_sources)
  foreach(_dir ${dirs})
    file(GLOB _found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_dir}/*.cpp)
    list(FILTER _found EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND _sources ${_found})
  endforeach()
  if(_sources)
    add_library(tandrel_${name} STATIC ${_sources})
    target_link_libraries(tandrel_${name} PUBLIC tandrel_options ${ARG_PUBLIC_DEPS}
                          PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(tandrel_${name} INTERFACE)
    target_link_libraries(tandrel_${name} INTERFACE tandrel_options ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# tandrel_tests(LAYER LIBS...)
# One test program per tests/LAYER/*_test.cpp, registered with CTest as
# LAYER.NAME, linked with the shared test support library.
function(tandrel_tests layer)
  # Tests of a layer's subfolders (tests/modules/web_filter/...) belong to
  # the layer and keep their file's name.
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${layer}/*_test.cpp
       ${PROJECT_SOURCE_DIR}/tests/${layer}/*/*_test.cpp)
  foreach(_src ${_sources})
    get_filename_component(_name ${_src} NAME_WE)
    string(REGEX REPLACE "_test$" "" _name ${_name})
    set(_exe test_${layer}_${_name})
    add_executable(${_exe} ${_src})
    target_link_libraries(${_exe} PRIVATE ${ARGN} tandrel_test_support
                          GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${layer}.${_name} COMMAND ${_exe})
    set_tests_properties(${layer}.${_name} PROPERTIES
      ENVIRONMENT "TANDREL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;TANDREL_BUILD_DIR=${PROJECT_BINARY_DIR};TANDREL_PROJECT_VERSION=${PROJECT_VERSION};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      TIMEOUT 600)
  endforeach()
endfunction()
