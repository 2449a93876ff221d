# CMake toolchain for cross-building the modules for 64-bit Windows on the
# Universal C runtime, the C library of python.org's CPython 3.12: zig's clang
# for x86_64-windows-gnu, with mingw-w64's UCRT headers and LLVM's libc++
# linked in statically, so a module imports only python312.dll, KERNEL32.dll
# and the api-ms-win-crt-* forwarders of the UCRT.
#
# QUORVEX_ZIG_BIN names a folder of small wrappers (cc, c++, ar, ranlib, rc)
# that run `python -m ziglang <tool>` for that target; the cross-build script
# writes them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(NOT QUORVEX_ZIG_BIN)
  message(FATAL_ERROR "QUORVEX_ZIG_BIN must name the folder of the zig wrappers")
endif()
# CMake's test projects (try_compile) read this file again, with this set too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_ZIG_BIN)
set(CMAKE_C_COMPILER ${QUORVEX_ZIG_BIN}/cc)
set(CMAKE_CXX_COMPILER ${QUORVEX_ZIG_BIN}/c++)
set(CMAKE_AR ${QUORVEX_ZIG_BIN}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVEX_ZIG_BIN}/ranlib CACHE FILEPATH "")
# An rc.exe-style resource compiler (zig's own), for the version resource.
set(CMAKE_RC_COMPILER ${QUORVEX_ZIG_BIN}/rc)
# "--" before the source: an absolute POSIX path would read as an option.
set(CMAKE_RC_COMPILE_OBJECT
    "<CMAKE_RC_COMPILER> <DEFINES> <INCLUDES> <FLAGS> /fo <OBJECT> -- <SOURCE>")

# Nothing is taken from the build machine's own libraries or headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Stripped: the debug directory's signature would otherwise follow the build
# folder, and two builds of one commit must give the same bytes.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-s")
