# Helper programs and script tests of the shell layer.

# One launch against a runtime folder (single-instance tests).
add_executable(tandrel-instance-probe ${CMAKE_CURRENT_LIST_DIR}/programs/instance_probe.cpp)
target_link_libraries(tandrel-instance-probe PRIVATE tandrel_shell)
add_dependencies(test_shell_single_instance tandrel-instance-probe)

# The configure-time check of the update key: the RFC 8032 test-1 key passes,
# malformed keys stop the configure step.
set(_key_script ${PROJECT_SOURCE_DIR}/cmake/TandrelUpdateKey.cmake)
set(_good_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo=")
add_test(NAME shell.update_key_good COMMAND ${CMAKE_COMMAND} -DKEY=${_good_key} -P ${_key_script})
foreach(_case
    "short=abc"
    "not_base64=!W50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "not_ed=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSWFIwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "no_comment=eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "one_line=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NCBSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo=")
  string(REPLACE "=" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  string(REGEX REPLACE "^[a-z_]+=" "" _key "${_case}")
  add_test(NAME shell.update_key_${_name} COMMAND ${CMAKE_COMMAND} -DKEY=${_key} -P ${_key_script})
  set_tests_properties(shell.update_key_${_name} PROPERTIES WILL_FAIL TRUE)
endforeach()
