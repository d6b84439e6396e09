# The program's version is kept in one place: the project() line of
# CMakeLists.txt. The code reads it from a generated header, the page asks
# the program for it, and the tests compare against it; nothing else holds a
# copy, so a release never offers itself the update it already is.

# The updater compares versions as semantic versions: the project version
# must read as one (three numbers, no leading zeros).
if(NOT PROJECT_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR
    "the project version must be MAJOR.MINOR.PATCH without leading zeros, got '${PROJECT_VERSION}'")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/tandrel_version.hpp.in
               ${PROJECT_BINARY_DIR}/generated/tandrel_version.hpp @ONLY)
target_include_directories(tandrel_options INTERFACE ${PROJECT_BINARY_DIR}/generated)
