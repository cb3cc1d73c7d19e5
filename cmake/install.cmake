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
set_target_properties(quorlan quorlan-toast-demo quorlan-smart-demo PROPERTIES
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
foreach(program quorlan quorlan-toast-demo quorlan-smart-demo)
  add_dependencies(${program} quorlan_data quorlan_dictionaries)
endforeach()
install(FILES ${QUORLAN_DICTIONARY_FILES} DESTINATION "${QUORLAN_INSTALL_DATADIR}/dictionaries")

# ---- the desktop's entry and icon ----
install(FILES "${PROJECT_SOURCE_DIR}/data/quorlan.desktop" DESTINATION share/applications)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/icons/hicolor" DESTINATION share/icons)
