# CMake toolchain for cross-building the modules for 64-bit Windows with
# Debian's MinGW-w64 (x86_64-w64-mingw32). The C++ runtime (libstdc++,
# libgcc) is linked in statically, so that a module needs no DLL beyond the
# interpreter's and Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUORVEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEX_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEX_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${QUORVEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL")
