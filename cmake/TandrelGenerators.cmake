# Build-time generators (tools/generators/) and what they make: the constant
# data they compile into the shell (the status-bar pictures, the embedded
# page) and the bundle's icon files.

set(_generated ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_generated})

# The one picture every icon is drawn from.
add_library(tandrel_hexagon_picture STATIC tools/generators/hexagon_picture.cpp)
target_link_libraries(tandrel_hexagon_picture PRIVATE tandrel_options)

add_executable(tandrel-gen-tray-pictures tools/generators/gen_tray_pictures.cpp)
target_link_libraries(tandrel-gen-tray-pictures PRIVATE tandrel_options tandrel_hexagon_picture)
add_custom_command(
  OUTPUT ${_generated}/tray_pictures_data.cpp
  COMMAND tandrel-gen-tray-pictures ${_generated}/tray_pictures_data.cpp
  DEPENDS tandrel-gen-tray-pictures
  COMMENT "Drawing the status-bar pictures" VERBATIM)
target_sources(tandrel_shell PRIVATE ${_generated}/tray_pictures_data.cpp)

# The bundle's icons (32x32.png, 128x128.png, 128x128@2x.png, icon.icns,
# icon.ico) in ${TANDREL_BUNDLE_ICONS_DIR}, written by our own PNG, ICNS and
# ICO writers over zlib.
find_package(ZLIB REQUIRED)
add_executable(tandrel-gen-bundle-icons tools/generators/gen_bundle_icons.cpp
  tools/generators/icon_files.cpp)
target_link_libraries(tandrel-gen-bundle-icons PRIVATE tandrel_options tandrel_hexagon_picture
  ZLIB::ZLIB)
set(TANDREL_BUNDLE_ICONS_DIR ${PROJECT_BINARY_DIR}/icons)
set(TANDREL_BUNDLE_ICONS 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)
list(TRANSFORM TANDREL_BUNDLE_ICONS PREPEND ${TANDREL_BUNDLE_ICONS_DIR}/ OUTPUT_VARIABLE _icons)
add_custom_command(
  OUTPUT ${_icons}
  COMMAND tandrel-gen-bundle-icons ${PROJECT_BINARY_DIR}
  DEPENDS tandrel-gen-bundle-icons
  COMMENT "Drawing the bundle's icons" VERBATIM)
add_custom_target(tandrel_bundle_icons ALL DEPENDS ${_icons})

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
