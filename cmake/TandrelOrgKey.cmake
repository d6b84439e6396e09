# The organisation verification key: the Ed25519 public key (64 hex
# characters) whose signature a managed configuration must carry. Fixed at
# build time; there is no run-time override and no default. Without it every
# configuration pull fails verification. Test builds pass the published
# RFC 8032 test key, so such a build must never ship.
set(TANDREL_ORG_VERIFY_KEY "" CACHE STRING
    "Organisation verification key: Ed25519 public key as 64 hex characters")
string(LENGTH "${TANDREL_ORG_VERIFY_KEY}" _key_length)
if(TANDREL_ORG_VERIFY_KEY STREQUAL "")
  set(TANDREL_ORG_VERIFY_KEY_BUILT_IN false)
  set(TANDREL_ORG_VERIFY_KEY_BYTES "0")
  message(STATUS "TANDREL_ORG_VERIFY_KEY is not set: every managed configuration will be refused")
elseif(TANDREL_ORG_VERIFY_KEY MATCHES "^[0-9A-Fa-f]+$" AND _key_length EQUAL 64)
  set(TANDREL_ORG_VERIFY_KEY_BUILT_IN true)
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," _bytes "${TANDREL_ORG_VERIFY_KEY}")
  string(REGEX REPLACE ",$" "" TANDREL_ORG_VERIFY_KEY_BYTES "${_bytes}")
else()
  message(FATAL_ERROR
    "TANDREL_ORG_VERIFY_KEY must be 64 hex characters (a 32-byte Ed25519 public key), got '${TANDREL_ORG_VERIFY_KEY}'")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/org_verify_key_value.hpp.in
               ${PROJECT_BINARY_DIR}/generated/managed/org_verify_key_value.hpp @ONLY)
