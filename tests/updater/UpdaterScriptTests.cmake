# Script tests of the updater: its build setting and its layer.

# The configure-time check of the update key: the RFC 8032 test-1 key passes,
# malformed keys stop the configure step.
set(_key_script ${PROJECT_SOURCE_DIR}/cmake/TandrelUpdateKey.cmake)
set(_good_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo=")
add_test(NAME updater.update_key_good COMMAND ${CMAKE_COMMAND} -DKEY=${_good_key} -P ${_key_script})
# A key made by the tool whose id starts with a zero byte: its comment names
# the id in 14 digits, so the setting has 148 characters.
set(_short_id_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkQyOUM1RUQ0NTlBRjkKUldUNW1rWHR4U2t0QUVQNE9QU3d5a2tvQlM2Mm1ybitYSkpxQUc2MjlyUnlSSkc0d1hUNWo2bnkK")
add_test(NAME updater.update_key_good_short_id
         COMMAND ${CMAKE_COMMAND} -DKEY=${_short_id_key} -P ${_key_script})
foreach(_case
    "short=abc"
    "long=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NCBvZiB0aGUgcmVsZWFzZSB0ZWFtClJXUjBaWE4wTVRBNE1OZGFtQUdDc1FxMzFVdiswOGxrQnpvTzRYTHoycVlqSmE4Q0dtajNCMUVhCg=="
    "not_base64=!W50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "not_ed=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NApSWFIwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "no_comment=eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eApSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo="
    "one_line=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAzODMwMzE3NDczNjU3NCBSV1IwWlhOME1UQTRNTmRhbUFHQ3NRcTMxVXYrMDhsa0J6b080WEx6MnFZakphOENHbWozQjFFYQo=")
  string(REPLACE "=" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  string(REGEX REPLACE "^[a-z_]+=" "" _key "${_case}")
  add_test(NAME updater.update_key_${_name} COMMAND ${CMAKE_COMMAND} -DKEY=${_key} -P ${_key_script})
  set_tests_properties(updater.update_key_${_name} PROPERTIES WILL_FAIL TRUE)
endforeach()

# The updater depends on core, json, crypto and platform only.
add_test(NAME updater.layer_includes
  COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/src/updater
          -DALLOWED=core,json,crypto,platform,updater
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake)
