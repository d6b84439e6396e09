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

find_program(TANDREL_NODE node)
if(TANDREL_NODE)
  execute_process(COMMAND ${TANDREL_NODE} --version OUTPUT_VARIABLE _node_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^v" "" _node_version "${_node_version}")
  if(_node_version VERSION_LESS 20.19)
    message(FATAL_ERROR "the page build needs Node.js 20.19 or later, found ${_node_version}")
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
    COMMAND ${TANDREL_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${_npm_stamp}
    DEPENDS ${_frontend}/package.json ${_frontend}/package-lock.json
    WORKING_DIRECTORY ${_frontend}
    COMMENT "Installing the page's packages (npm ci)")
  file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS ${_frontend}/src/*)
  add_custom_command(
    OUTPUT ${TANDREL_PAGE_STAMP}
    BYPRODUCTS ${TANDREL_PAGE_DIST}/index.html
    COMMAND ${CMAKE_COMMAND} -E env TANDREL_FAVICON_BASE=${TANDREL_FAVICON_BASE}
            ${TANDREL_NPM} run --silent build -- --logLevel warn --outDir ${TANDREL_PAGE_DIST}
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
  set_tests_properties(page.vitest PROPERTIES ENVIRONMENT "NO_COLOR=1" TIMEOUT 600)
  # The embedded page in Debian's Chromium against `tandrel-harness serve`;
  # screenshots land in <build>/page-screenshots.
  if(TARGET tandrel-harness)
    add_test(NAME page.e2e COMMAND ${TANDREL_NODE} --test --test-concurrency=1 e2e/
             WORKING_DIRECTORY ${_frontend})
    set_tests_properties(page.e2e PROPERTIES
      ENVIRONMENT "TANDREL_HARNESS=$<TARGET_FILE:tandrel-harness>;TANDREL_PROJECT_VERSION=${PROJECT_VERSION};TANDREL_PAGE_DIST=${TANDREL_PAGE_DIST};TANDREL_PAGE_ARTEFACTS=${CMAKE_BINARY_DIR}/page-screenshots;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      TIMEOUT 900)
  endif()
endfunction()
