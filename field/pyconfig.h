/* The interpreter's configuration header for 64-bit Windows (cp312-win_amd64),
   used only by the cross-build with zig's clang (field/windows_cross_build.py).
   It states the platform's facts that the interpreter's public headers ask for:
   the Windows API, native threads, the data model LLP64 (long is 32 bits,
   pointers and long long 64), UTF-16 wchar_t, and a runtime library that is a
   DLL (python312.dll), so that every API function and object is imported.
   The Windows interpreter's own header is not needed: a build with MSVC on
   Windows uses the headers that come with the interpreter. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#error "this configuration is for x86-64 Windows (clang for x86_64-windows-gnu)"
#endif

/* The Windows API, on 64 bits (MS_WIN32 names the Win32 API, also on Win64). */
#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD

/* The runtime library is python312.dll: API symbols are __declspec(dllimport),
   module entry points __declspec(dllexport). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* The LLP64 data model and the Windows C library's types. */
#define SIZEOF__BOOL 1
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_WCHAR_T 2
#define ALIGNOF_LONG 4
#define ALIGNOF_SIZE_T 8

/* IEEE 754 doubles, little-endian. */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

#define HAVE_STDDEF_H 1
#define HAVE_WCHAR_H 1

/* The compiler agrees with the facts above, or the build stops here. */
#ifdef __cplusplus
static_assert(sizeof(long) == SIZEOF_LONG, "long is 32 bits on Windows");
static_assert(sizeof(long long) == SIZEOF_LONG_LONG, "long long is 64 bits");
static_assert(sizeof(void*) == SIZEOF_VOID_P, "pointers are 64 bits on Win64");
static_assert(sizeof(wchar_t) == SIZEOF_WCHAR_T, "wchar_t is UTF-16 on Windows");
#endif

#endif /* Py_CONFIG_H */
