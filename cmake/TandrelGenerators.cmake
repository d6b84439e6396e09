# Build-time generators (tools/generators/) and the constant data they
# compile into the shell: the status-bar pictures and the embedded page.

set(_generated ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_generated})

add_executable(tandrel-gen-tray-pictures tools/generators/gen_tray_pictures.cpp)
target_link_libraries(tandrel-gen-tray-pictures PRIVATE tandrel_options)
add_custom_command(
  OUTPUT ${_generated}/tray_pictures_data.cpp
  COMMAND tandrel-gen-tray-pictures ${_generated}/tray_pictures_data.cpp
  DEPENDS tandrel-gen-tray-pictures
  COMMENT "Drawing the status-bar pictures" VERBATIM)
target_sources(tandrel_shell PRIVATE ${_generated}/tray_pictures_data.cpp)

add_executable(tandrel-embed-assets tools/generators/embed_assets.cpp)
target_link_libraries(tandrel-embed-assets PRIVATE tandrel_options PkgConfig::brotlienc)

# The built page (index.html plus one script and one style sheet under
# assets/) from the page build in TandrelFrontend.cmake: ${TANDREL_PAGE_DIST},
# written by the target tandrel_page, which must run first.
# Runs at every build: the generator leaves its output alone when the page
# did not change, so nothing is recompiled then.
add_custom_target(tandrel_page_assets
  COMMAND tandrel-embed-assets ${TANDREL_PAGE_DIST} ${_generated}/page_assets_data.cpp
  BYPRODUCTS ${_generated}/page_assets_data.cpp
  DEPENDS tandrel-embed-assets
  COMMENT "Embedding the page from ${TANDREL_PAGE_DIST}" VERBATIM)
add_dependencies(tandrel_page_assets tandrel_page)
target_sources(tandrel_shell PRIVATE ${_generated}/page_assets_data.cpp)
add_dependencies(tandrel_shell tandrel_page_assets)
