# The Windows program's resources (app_resources): the carried image as "BIN" 101, the icon group
# 103 made from the logo's icons at build time, the catalogs of the window's texts as "MOFILE" 201
# and on, version information and the manifest.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MORVIK_ICON ${CMAKE_CURRENT_BINARY_DIR}/orla-tessa-update.ico)
set(logo_icons ${CMAKE_CURRENT_SOURCE_DIR}/logo/icon-48.png ${CMAKE_CURRENT_SOURCE_DIR}/logo/icon-32.png
               ${CMAKE_CURRENT_SOURCE_DIR}/logo/icon-16.png)
add_custom_command(
  OUTPUT ${MORVIK_ICON}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_icon.py ${MORVIK_ICON} ${logo_icons}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_icon.py ${logo_icons}
  COMMENT "Making the program's icon from the logo"
  VERBATIM)
add_custom_target(app_icon DEPENDS ${MORVIK_ICON})

# One catalog for each language, numbered in the order of MORVIK_LANGUAGES (Translations::kLanguages).
set(MORVIK_CATALOG_RESOURCES "")
set(id 201)
foreach(mo ${MORVIK_CATALOGS})
  string(APPEND MORVIK_CATALOG_RESOURCES "${id} MOFILE \"${mo}\"\n")
  math(EXPR id "${id} + 1")
endforeach()

# The manifest names the program's one version too.
set(MORVIK_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/orla-tessa-update.manifest)
configure_file(windows/orla-tessa-update.manifest.in ${MORVIK_MANIFEST} @ONLY)
# The copyright's year is the release's.
string(SUBSTRING "${MORVIK_RELEASE_DATE}" 0 4 MORVIK_RELEASE_YEAR)
configure_file(windows/Resources.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Resources.rc @ONLY)
add_library(app_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/Resources.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Resources.rc PROPERTIES
  OBJECT_DEPENDS "${MORVIK_OS_IMAGE};${MORVIK_ICON};${MORVIK_MANIFEST};${MORVIK_CATALOGS}")
add_dependencies(app_resources os_image app_icon app_catalogs)
