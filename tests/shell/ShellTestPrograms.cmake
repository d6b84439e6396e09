# Helper programs of the shell layer's tests.

# One launch against a runtime folder (single-instance tests).
add_executable(tandrel-instance-probe ${CMAKE_CURRENT_LIST_DIR}/programs/instance_probe.cpp)
target_link_libraries(tandrel-instance-probe PRIVATE tandrel_shell)
add_dependencies(test_shell_single_instance tandrel-instance-probe)
