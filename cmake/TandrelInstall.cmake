# What `cmake --install` puts on a machine: the desktop program and the
# bundle's icons beside it, under share/tandrel/icons/ with the names the
# bundle declares. Test tools, the harness and the generators stay in the
# build tree.
include(GNUInstallDirs)
add_dependencies(tandrel tandrel_bundle_icons)
install(TARGETS tandrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(TRANSFORM TANDREL_BUNDLE_ICONS PREPEND ${TANDREL_BUNDLE_ICONS_DIR}/ OUTPUT_VARIABLE _icon_files)
install(FILES ${_icon_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/tandrel/icons)
