# The settings page: `npm ci` and the Vite build of frontend/ into
# ${TANDREL_PAGE_DIST}, checked to hold exactly the three files the program
# embeds. -DTANDREL_FRONTEND_DIST=<dir> takes a prebuilt page instead (no npm).
# Consumers depend on ${TANDREL_PAGE_STAMP}, which changes with every rebuild.
set(TANDREL_FRONTEND_DIST "" CACHE PATH "Prebuilt page folder to embed instead of building frontend/")

set(_frontend ${PROJECT_SOURCE_DIR}/frontend)
# The budget for the page script, gzipped at level 9: 80 KB. React is held
# to its 19.2 line (package.json): 19.3's react-dom client alone is about
# 8.5 KB larger gzipped, more than the whole room left for the page's own code.
set(TANDREL_PAGE_MAX_GZIP 80000)

# Node.js for the page build: the one on PATH when it is new enough, else the
# one scripts/install-deps put in .node-toolchain/ for a machine whose own is
# older (Debian 12 ships 18). That one comes with its own npm, and every
# command that may start node through a "#!/usr/bin/env node" script (npm,
# Vite, Vitest) runs with its folder first on PATH.
set(_node_minimum 20.19)
set(_toolchain_bin ${PROJECT_SOURCE_DIR}/.node-toolchain/bin)
function(_tandrel_node_version node out)
  set(_version "")
  if(node)
    execute_process(COMMAND ${node} --version OUTPUT_VARIABLE _version
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^v" "" _version "${_version}")
  endif()
  set(${out} "${_version}" PARENT_SCOPE)
endfunction()

find_program(TANDREL_PATH_NODE node)
find_program(TANDREL_PATH_NPM npm)
mark_as_advanced(TANDREL_PATH_NODE TANDREL_PATH_NPM)
_tandrel_node_version("${TANDREL_PATH_NODE}" _node_version)
set(TANDREL_NODE ${TANDREL_PATH_NODE})
set(TANDREL_NPM ${TANDREL_PATH_NPM})
set(_node_env)
set(_node_test_env)
if(NOT _node_version OR _node_version VERSION_LESS _node_minimum)
  _tandrel_node_version("${_toolchain_bin}/node" _toolchain_version)
  if(_toolchain_version AND NOT _toolchain_version VERSION_LESS _node_minimum)
    message(STATUS "Node.js ${_toolchain_version} from .node-toolchain/ "
                   "(on PATH: ${_node_version}; the page build needs ${_node_minimum})")
    set(TANDREL_NODE ${_toolchain_bin}/node)
    set(TANDREL_NPM ${_toolchain_bin}/npm)
    set(_node_version ${_toolchain_version})
    set(_node_env ${CMAKE_COMMAND} -E env "PATH=${_toolchain_bin}:$ENV{PATH}")
    # Appended to a test's ENVIRONMENT list, hence the leading separator.
    set(_node_test_env ";PATH=${_toolchain_bin}:$ENV{PATH}")
  elseif(TANDREL_NODE)
    message(FATAL_ERROR "the page build needs Node.js ${_node_minimum} or later, found "
                        "${_node_version} (scripts/install-deps installs one in .node-toolchain/)")
  endif()
endif()

if(TANDREL_FRONTEND_DIST)
  set(TANDREL_PAGE_DIST ${TANDREL_FRONTEND_DIST})
  set(TANDREL_PAGE_STAMP ${CMAKE_BINARY_DIR}/frontend/page.stamp)
  add_custom_command(
    OUTPUT ${TANDREL_PAGE_STAMP}
    COMMAND ${TANDREL_NODE} ${_frontend}/scripts/check-dist.mjs ${TANDREL_PAGE_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${TANDREL_PAGE_STAMP}
    DEPENDS ${TANDREL_PAGE_DIST}/index.html
    COMMENT "Checking the prebuilt page in ${TANDREL_PAGE_DIST}")
else()
  find_program(TANDREL_NPM npm)
  if(NOT TANDREL_NPM OR NOT TANDREL_NODE)
    message(FATAL_ERROR "the page build needs node and npm (scripts/install-deps), "
                        "or -DTANDREL_FRONTEND_DIST=<prebuilt page>")
  endif()
  set(TANDREL_PAGE_DIST ${CMAKE_BINARY_DIR}/frontend/dist)
  set(TANDREL_PAGE_STAMP ${CMAKE_BINARY_DIR}/frontend/page.stamp)
  set(_npm_stamp ${CMAKE_BINARY_DIR}/frontend/npm-ci.stamp)
  add_custom_command(
    OUTPUT ${_npm_stamp}
    COMMAND ${_node_env} ${TANDREL_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${_npm_stamp}
    DEPENDS ${_frontend}/package.json ${_frontend}/package-lock.json
    WORKING_DIRECTORY ${_frontend}
    COMMENT "Installing the page's packages (npm ci)")
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS ${_frontend}/src/*)
  add_custom_command(
    OUTPUT ${TANDREL_PAGE_STAMP}
    BYPRODUCTS ${TANDREL_PAGE_DIST}/index.html
    COMMAND ${CMAKE_COMMAND} -E env TANDREL_FAVICON_BASE=${TANDREL_FAVICON_BASE}
            ${_node_env} ${TANDREL_NPM} run --silent build -- --logLevel warn
            --outDir ${TANDREL_PAGE_DIST}
    COMMAND ${TANDREL_NODE} ${_frontend}/scripts/check-dist.mjs ${TANDREL_PAGE_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${TANDREL_PAGE_STAMP}
    DEPENDS ${_npm_stamp} ${_page_sources} ${_frontend}/index.html ${_frontend}/vite.config.ts
            ${_frontend}/tsconfig.json ${_frontend}/scripts/check-dist.mjs
    WORKING_DIRECTORY ${_frontend}
    COMMENT "Building the page")
endif()
add_custom_target(tandrel_page ALL DEPENDS ${TANDREL_PAGE_STAMP})

# Page tests: the size budget of the embedded script, Vitest for the page's
# logic and components, and the browser tests.
function(tandrel_page_tests)
  add_test(NAME page.size COMMAND ${TANDREL_NODE} ${_frontend}/scripts/check-dist.mjs
           ${TANDREL_PAGE_DIST} --max-gzip ${TANDREL_PAGE_MAX_GZIP})
  if(TANDREL_FRONTEND_DIST)
    return()
  endif()
  add_test(NAME page.vitest COMMAND ${TANDREL_NPM} test --silent -- --reporter=dot
           WORKING_DIRECTORY ${_frontend})
  set_tests_properties(page.vitest PROPERTIES ENVIRONMENT "NO_COLOR=1${_node_test_env}"
                       TIMEOUT 600)
  # The embedded page in Debian's Chromium against `tandrel-harness serve`;
  # screenshots land in <build>/page-screenshots. The run has a throwaway
  # HOME and fails when it leaves anything there but the npm cache.
  if(TARGET tandrel-harness)
    add_test(NAME page.e2e
             COMMAND ${TANDREL_NODE} ${_frontend}/scripts/in-throwaway-home.mjs ${TANDREL_NODE}
                     --test --test-concurrency=1 e2e/
             WORKING_DIRECTORY ${_frontend})
    set_tests_properties(page.e2e PROPERTIES
      ENVIRONMENT "TANDREL_HARNESS=$<TARGET_FILE:tandrel-harness>;TANDREL_PROJECT_VERSION=${PROJECT_VERSION};TANDREL_PAGE_DIST=${TANDREL_PAGE_DIST};TANDREL_PAGE_ARTEFACTS=${CMAKE_BINARY_DIR}/page-screenshots;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${_node_test_env}"
      TIMEOUT 900)
  endif()
endfunction()
