# Version resources for the Windows executables and the release packages.

if(WIN32)
  enable_language(RC)
endif()

# quillvane_version_resource(<target> <description>): on Windows, embeds a
# version resource (product name, file version from the project version).
function(quillvane_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(QV_TARGET ${target})
  set(QV_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# The documents sit at the top of the Windows ZIP, next to bin\, where people
# look for them; under share/doc on Linux.
if(WIN32)
  set(QUILLVANE_DOC_DIR .)
else()
  set(QUILLVANE_DOC_DIR share/doc/quillvane)
endif()
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${QUILLVANE_DOC_DIR})

set(CPACK_PACKAGE_NAME quillvane)
set(CPACK_PACKAGE_VENDOR QuillVane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
