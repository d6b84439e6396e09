# Build settings of the application shell: where updates come from and the
# key their signatures are checked with. Both are fixed at build time; the
# program has no way to change them at run time.

include(${CMAKE_CURRENT_LIST_DIR}/TandrelUpdateKey.cmake)

set(TANDREL_UPDATE_ENDPOINT "https://releases.tandrel.app/latest.json" CACHE STRING
    "HTTPS address of the release manifest (latest.json) the updater checks")
set(TANDREL_UPDATE_PUBKEY "" CACHE STRING
    "Minisign public key (Base64 of the .pub file, 152 characters or a few fewer) release signatures are checked with; empty turns updates off")

if(NOT TANDREL_UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~/-]*/)?latest\\.json$")
  message(FATAL_ERROR
    "TANDREL_UPDATE_ENDPOINT must be an HTTPS address ending in /latest.json, got '${TANDREL_UPDATE_ENDPOINT}'")
endif()

if(TANDREL_UPDATE_PUBKEY STREQUAL "")
  message(STATUS "Updates: off (TANDREL_UPDATE_PUBKEY is not set)")
else()
  tandrel_check_update_key("${TANDREL_UPDATE_PUBKEY}")
  message(STATUS "Updates: ${TANDREL_UPDATE_ENDPOINT}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/tandrel_build_settings.hpp.in
               ${PROJECT_BINARY_DIR}/generated/tandrel_build_settings.hpp @ONLY)
target_include_directories(tandrel_options INTERFACE ${PROJECT_BINARY_DIR}/generated)
