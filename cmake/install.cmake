# The install layout, and the build tree laid out the same way:
#
#   bin/quorlan                               the program
#   share/quorlan/velloq/ui/...               its data files (icons, application icon, offline
#                                             legal pages, and whatever else lies there)
#   share/quorlan/dictionaries/*.dawg         the spell-check dictionaries
#   share/applications/quorlan.desktop        the desktop's entry
#   share/icons/hicolor/<size>/apps/quorlan.png
#
# The program finds share/quorlan from its own executable (src/app/resources.h). The build tree
# holds build/bin/quorlan and build/share/quorlan too, so the built program run from the build
# tree reads its data by the very rule an installed one does. Programs one level below the build
# folder (tests, benchmarks) see the same data folder that way.

set(QUORLAN_INSTALL_BINDIR bin)
set(QUORLAN_INSTALL_DATADIR share/quorlan)

# The demos show the program's windows with its icons and dictionaries: they sit beside it.
set_target_properties(quorlan quorlan-toast-demo quorlan-smart-demo quorlan-menu-kit-demo quorlan-signin-demo quorlan-features-demo
                      quorlan-addon-panels-demo quorlan-guards-demo quorlan-language-panels-demo
                      quorlan-shortcuts-demo quorlan-guide-demo quorlan-video-preview-demo
                      quorlan-rewards-demo PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${QUORLAN_INSTALL_BINDIR}")
install(TARGETS quorlan RUNTIME DESTINATION ${QUORLAN_INSTALL_BINDIR})

# ---- the data folder ----
# Every file of the resource tree that is not C++ source is read at run time.
set(resource_root "${PROJECT_SOURCE_DIR}/src")
file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS RELATIVE "${resource_root}" "${resource_root}/velloq/ui/*")
list(FILTER resource_files EXCLUDE REGEX "\\.(cpp|h)$")
set(staged_files "")
foreach(rel IN LISTS resource_files)
  set(staged "${QUORLAN_BUILD_DATA_DIR}/${rel}")
  add_custom_command(
    OUTPUT "${staged}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${resource_root}/${rel}" "${staged}"
    DEPENDS "${resource_root}/${rel}"
    VERBATIM)
  list(APPEND staged_files "${staged}")
  get_filename_component(rel_dir "${rel}" DIRECTORY)
  install(FILES "${resource_root}/${rel}" DESTINATION "${QUORLAN_INSTALL_DATADIR}/${rel_dir}")
endforeach()
add_custom_target(quorlan_data ALL DEPENDS ${staged_files} COMMENT "Laying out build/share/quorlan")
# The programs run from the build tree find everything in place (the dictionaries are built
# straight into build/share/quorlan/dictionaries).
foreach(program quorlan quorlan-toast-demo quorlan-smart-demo quorlan-menu-kit-demo quorlan-signin-demo)
  add_dependencies(${program} quorlan_data quorlan_dictionaries)
endforeach()
if(NOT QUORLAN_DICTIONARY_FILES)
  message(FATAL_ERROR "install.cmake: no spell-check dictionaries to install (tools/dictgen lists them)")
endif()
install(FILES ${QUORLAN_DICTIONARY_FILES} DESTINATION "${QUORLAN_INSTALL_DATADIR}/dictionaries")

# ---- the desktop's entry and icon ----
install(FILES "${PROJECT_SOURCE_DIR}/data/quorlan.desktop" DESTINATION share/applications)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/icons/hicolor" DESTINATION share/icons)

# ---- the Debian package (cpack -G DEB, or the "package" target) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlan)
set(CPACK_PACKAGE_VENDOR Quorlan)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop writing assistant for the text selected in any application")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorlan sits in the background as a small always-on-top toolbar or a tray icon and improves\n"
    "the text selected in any other application: select the text, press the global shortcut, and\n"
    "the improved text is pasted over the selection, shown with quality metrics or left on the\n"
    "clipboard. For X11 desktops.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Quorlan <support@quorlan.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorlan.app)
# The libraries the program links come from dpkg-shlibdeps; these it reaches otherwise: WEBP
# decoding through a Qt image plugin, the certificate store of its HTTPS calls.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, ca-certificates")
# Links and sign-in pages open in the browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
