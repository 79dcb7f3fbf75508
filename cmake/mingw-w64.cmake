# Cross build of the whole project for 64-bit Windows with Debian's MinGW-w64
# (the POSIX thread model, which std::thread needs), its tests run under
# Wine: every program links the runtime statically, so that neither Wine nor
# a Windows user needs MinGW's DLLs beside it.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DMIRUNE_WINDOWS_PREFIX=<the libraries of scripts/windows_deps.sh>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MIRUNE_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MIRUNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRUNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRUNE_MINGW_TRIPLE}-windres)

# Libraries built for Windows with this toolchain are installed below
# MIRUNE_WINDOWS_PREFIX (scripts/windows_test.sh); nothing from the Linux
# system is ever picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${MIRUNE_MINGW_TRIPLE} ${MIRUNE_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRUNE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine (Debian installs wine64 outside PATH).
find_program(MIRUNE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MIRUNE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIRUNE_WINE})
endif()
