# The libraries ミルネ links, each as one target named mirune::<name> so that
# the folders' CMakeLists do not care where a library came from:
#   Linux, macOS (and a vcpkg build)  pkg-config, and fltk-config for FLTK;
#   the Windows cross build           the libraries scripts/windows_deps.sh
#                                     built from Debian's source packages
#                                     below MIRUNE_WINDOWS_PREFIX, Debian's
#                                     MinGW zlib, and the Linux system's
#                                     header-only libraries.
# Also sets MIRUNE_YAML_CPP_VERSION and MIRUNE_STB_INCLUDE_DIR for the
# installation check's report.

find_package(Threads REQUIRED)

function(mirune_library name)
  add_library(mirune::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(mirune::${name} INTERFACE ${ARGN})
endfunction()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Header-only libraries of the Linux system, each linked alone into a
  # folder of its own so that no other Linux header can be found by accident.
  set(header_dir ${PROJECT_BINARY_DIR}/linux-headers)
  file(MAKE_DIRECTORY ${header_dir})
  foreach(entry nlohmann stb)
    if(NOT EXISTS ${header_dir}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${header_dir}/${entry} SYMBOLIC)
    endif()
  endforeach()
  add_library(mirune_header_libraries INTERFACE)
  target_include_directories(mirune_header_libraries SYSTEM INTERFACE ${header_dir})
  mirune_library(json mirune_header_libraries)
  mirune_library(stb mirune_header_libraries)
  # Debian's cpp-httplib keeps its implementation in a Linux library: the
  # whole header, built from the source package, is used instead.
  find_path(MIRUNE_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  mirune_library(httplib ws2_32)
  target_include_directories(mirune::httplib SYSTEM INTERFACE ${MIRUNE_HTTPLIB_INCLUDE_DIR})
  set(MIRUNE_STB_INCLUDE_DIR ${header_dir})

  find_package(yaml-cpp CONFIG REQUIRED)
  mirune_library(yaml_cpp yaml-cpp)
  set(MIRUNE_YAML_CPP_VERSION "${yaml-cpp_VERSION}")
  find_package(re2 CONFIG REQUIRED)
  mirune_library(re2 re2::re2)
  find_library(MIRUNE_WEBP_LIBRARY webp REQUIRED)
  find_path(MIRUNE_WEBP_INCLUDE_DIR webp/decode.h REQUIRED)
  mirune_library(webp ${MIRUNE_WEBP_LIBRARY})
  target_include_directories(mirune::webp INTERFACE ${MIRUNE_WEBP_INCLUDE_DIR})
  find_library(MIRUNE_DEFLATE_LIBRARY deflate REQUIRED)
  find_path(MIRUNE_DEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  mirune_library(deflate ${MIRUNE_DEFLATE_LIBRARY})
  target_include_directories(mirune::deflate INTERFACE ${MIRUNE_DEFLATE_INCLUDE_DIR})
  set(ZLIB_USE_STATIC_LIBS ON)  # no zlib1.dll to ship beside the programs
  find_package(ZLIB REQUIRED)
  mirune_library(zlib ZLIB::ZLIB)
  # No FLTK: the Windows halves of gui/ use the Win32 API.
  if(MIRUNE_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
mirune_library(json nlohmann_json::nlohmann_json)
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
mirune_library(yaml_cpp PkgConfig::YAMLCPP)
set(MIRUNE_YAML_CPP_VERSION "${YAMLCPP_VERSION}")
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
mirune_library(re2 PkgConfig::RE2)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
mirune_library(webp PkgConfig::WEBP)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
mirune_library(httplib PkgConfig::HTTPLIB)
find_package(ZLIB REQUIRED)
mirune_library(zlib ZLIB::ZLIB)
if(NOT MIRUNE_PNG_ZLIB)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  mirune_library(deflate PkgConfig::LIBDEFLATE)
endif()
find_path(MIRUNE_STB_INCLUDE_DIR stb/stb_image.h)
if(MIRUNE_STB_INCLUDE_DIR)
  mirune_library(stb)
  target_include_directories(mirune::stb INTERFACE ${MIRUNE_STB_INCLUDE_DIR})
else()
  mirune_library(stb)
endif()

# FLTK as fltk-config describes it where that script exists (Debian, Homebrew):
# the package's exported CMake targets name /usr/bin/fluid, which Debian ships
# in a package of its own, so importing them stops the configuration on a
# machine with the library but without FLUID. Elsewhere (a vcpkg build) the
# exported targets are complete and used as they are. Only the core library
# is linked; the target is called `fltk` either way.
find_program(MIRUNE_FLTK_CONFIG fltk-config)
if(MIRUNE_FLTK_CONFIG)
  execute_process(COMMAND ${MIRUNE_FLTK_CONFIG} --includedir
    OUTPUT_VARIABLE fltk_include_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${MIRUNE_FLTK_CONFIG} --ldflags
    OUTPUT_VARIABLE fltk_ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(fltk_ldflags UNIX_COMMAND "${fltk_ldflags}")
  add_library(fltk INTERFACE IMPORTED GLOBAL)
  target_include_directories(fltk INTERFACE ${fltk_include_dir})
  target_link_libraries(fltk INTERFACE ${fltk_ldflags})
  message(STATUS "FLTK: ${MIRUNE_FLTK_CONFIG} (${fltk_ldflags})")
else()
  find_package(FLTK REQUIRED CONFIG)
endif()
if(MIRUNE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
