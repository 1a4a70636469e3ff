# Toolchain for the Windows cross build of the platform layer: 64-bit
# mingw-w64 with posix threads, everything linked statically so the test
# programs run under wine without any mingw DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVIK_MINGW_TRIPLE}-windres)

# Look for libraries and headers in the mingw sysroot only; programs (the
# emulator, scripts) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine in a private prefix inside the build folder.
# scripts/wine-run sets the prefix, silences wine, switches the Mono and Gecko
# prompts off and initialises the prefix on first use.
set(ZORVIK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Private wine prefix the Windows tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;${ZORVIK_WINE_PREFIX}")
