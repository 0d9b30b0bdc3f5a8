# Cross-compiles the Windows build of the simulator link (simlink, the
# emulator and their tests) with mingw-w64 for x86-64 Windows.
#
#   cmake -S . -B build/mingw -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DFR_BUILD_APP=OFF -DFR_WIN_SIMLINK_ONLY=ON
#
# The executables are linked statically so that they run under Wine (or on
# a bare Windows machine) without the mingw runtime DLLs beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FR_MINGW_TRIPLE x86_64-w64-mingw32)

# The "posix" thread model of the mingw compilers provides std::thread and
# std::mutex; the "win32" model of GCC 12 does not. Prefer it when present.
find_program(FR_MINGW_CXX NAMES ${FR_MINGW_TRIPLE}-g++-posix ${FR_MINGW_TRIPLE}-g++ REQUIRED)
find_program(FR_MINGW_CC NAMES ${FR_MINGW_TRIPLE}-gcc-posix ${FR_MINGW_TRIPLE}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${FR_MINGW_CXX})
set(CMAKE_C_COMPILER ${FR_MINGW_CC})
set(CMAKE_RC_COMPILER ${FR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest and gtest_discover_tests run the .exe files through Wine.
find_program(FR_WINE NAMES wine wine64)
if(FR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FR_WINE})
endif()
