# Installation and packaging. The programs go where the packaged build looks
# for itself, with the resource tree where it looks for its data
# (platform/env.cc, packaged_root):
#   Linux    bin/ and share/mirune/           -> a .tar.gz (TGZ)
#   macOS    mirune.app/Contents/{MacOS,Resources} -> a disk image (DragNDrop)
#   Windows  the .exe files and the data side by side -> an installer (NSIS)
# Build the package from a build folder configured with -DMIRUNE_FROZEN=ON
# (scripts/package.sh does that and tests the result).

include(GNUInstallDirs)

# The programs that ship, as far as this tree builds them.
set(mirune_programs "")
foreach(program mirune mirune-server mirune-codex mirune-gemini mirune-lineup)
  if(TARGET ${program})
    list(APPEND mirune_programs ${program})
  endif()
endforeach()
set(mirune_tools ${mirune_programs})
list(REMOVE_ITEM mirune_tools mirune)

# Building only what ships (scripts/package.sh), without tests and benchmarks.
if(mirune_programs)
  add_custom_target(mirune_programs DEPENDS ${mirune_programs})
endif()

if(APPLE)
  set(mirune_bundle mirune.app)
  set(mirune_bin_dir ${mirune_bundle}/Contents/MacOS)
  set(mirune_data_dir ${mirune_bundle}/Contents/Resources)
elseif(WIN32)
  set(mirune_bin_dir .)
  set(mirune_data_dir .)
else()
  set(mirune_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(mirune_data_dir ${CMAKE_INSTALL_DATADIR}/mirune)
endif()

if(TARGET mirune)
  if(APPLE)
    set_target_properties(mirune PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_BUNDLE_NAME "ミルネ"
      MACOSX_BUNDLE_GUI_IDENTIFIER "app.mirune"
      MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
      MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
    install(TARGETS mirune BUNDLE DESTINATION .)
  else()
    if(WIN32 AND MIRUNE_FROZEN)
      # The packaged application has no console window of its own; the
      # self-test then reports through MIRUNE_SELFTEST_OUT.
      set_target_properties(mirune PROPERTIES WIN32_EXECUTABLE TRUE)
      if(MSVC)
        target_link_options(mirune PRIVATE /ENTRY:mainCRTStartup)
      endif()
    endif()
    install(TARGETS mirune RUNTIME DESTINATION ${mirune_bin_dir})
  endif()
endif()
if(mirune_tools)
  install(TARGETS ${mirune_tools} RUNTIME DESTINATION ${mirune_bin_dir})
endif()

# Libraries that a Windows build links as DLLs travel beside the programs (a
# static vcpkg triplet has none).
if(WIN32 AND TARGET mirune AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
  install(CODE "
    set(mirune_dlls \"$<TARGET_RUNTIME_DLLS:mirune>\")
    if(mirune_dlls)
      file(INSTALL \${mirune_dlls} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${mirune_bin_dir}\")
    endif()")
endif()

# The resource tree: exactly the paths the program opens below its root.
install(FILES ${PROJECT_SOURCE_DIR}/character_catalog.yaml DESTINATION ${mirune_data_dir})
install(FILES ${PROJECT_SOURCE_DIR}/app/styles.yaml DESTINATION ${mirune_data_dir}/app)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/fonts/ DESTINATION ${mirune_data_dir}/fonts)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/static/ DESTINATION ${mirune_data_dir}/app/static)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/refs/ DESTINATION ${mirune_data_dir}/app/refs)

# Only the packaged build makes packages: a development build reads its data
# from this source tree and would not work once installed elsewhere.
if(NOT MIRUNE_FROZEN)
  return()
endif()

set(CPACK_PACKAGE_NAME mirune)
set(CPACK_PACKAGE_VENDOR "ミルネ")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "アニメ風のキャラ画像をつくるデスクトップツール")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Mirune")
set(CPACK_PACKAGE_FILE_NAME "mirune-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES TRUE)
if(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_DMG_VOLUME_NAME "ミルネ")
elseif(WIN32)
  # Our own installer script (packaging/windows/NSIS.template.in: Japanese,
  # 64-bit, per machine); CPack stages the files and fills in what to install
  # and remove. A release signs the staged programs once they are stripped
  # (sign_programs.cmake) and the installer as makensis finishes it, with the
  # command in MIRUNE_SIGN_COMMAND (scripts/windows_package.sh).
  set(CPACK_GENERATOR NSIS)
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_MIRUNE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_MIRUNE_COPYRIGHT "${MIRUNE_RC_COPYRIGHT}")
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/sign_programs.cmake)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_VERBATIM_VARIABLES TRUE)  # values reach CPack as written, quotes included
include(CPack)
