# The Windows resources every shipped program carries: the project's icon, its
# version information and the application manifest (packaging/windows/).
#   mirune_windows_resources(TARGET "description shown by Explorer and Task Manager")
# Does nothing on other systems.

if(WIN32)
  enable_language(RC)
endif()

set(MIRUNE_RC_COMPANY "ミルネ")
set(MIRUNE_RC_COPYRIGHT "© 2026 ミルネの開発者")

function(mirune_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(MIRUNE_RC_NAME ${target})
  set(MIRUNE_RC_DESCRIPTION "${description}")
  set(MIRUNE_RC_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/mirune.ico)
  set(MIRUNE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/mirune.manifest)
  # The version as four numbers (missing ones 0) for the binary fields.
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  list(JOIN parts "," MIRUNE_RC_VERSION_COMMAS)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The icon and manifest are read by the resource compiler, which CMake's
  # dependency scan of the .rc does not follow.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${MIRUNE_RC_ICON};${MIRUNE_RC_MANIFEST}")
  # Ours is the one manifest: MSVC's linker would embed one of its own (a
  # duplicate resource). Debian's MinGW-w64 has no default-manifest.o; where a
  # toolchain links one, it comes after ours and GNU ld keeps the first.
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
