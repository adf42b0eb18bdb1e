/* FOR THE CROSS-COMPILE CHECK ONLY: not a real CPython configuration.
 *
 * The interpreter configuration that CPython 3.12's documented Windows build has, written for
 * compiling runtime/, module/ and the namespace modules for Windows on a host where no Windows
 * CPython can be had: cmake/windows.cmake copies the host interpreter's own headers beside this
 * file (leaving out the host's pyconfig.h) and compiles against them without linking. Only the
 * values that decide the headers' types and declarations are here: LLP64 (32-bit long, 16-bit
 * wchar_t), MS_WINDOWS with MS_WIN64 or MS_WIN32, and the interpreter as a DLL (Py_ENABLE_SHARED,
 * so its API is declared __declspec(dllimport)). A real build on Windows uses the pyconfig.h of
 * its CPython install instead. */
#ifndef ZORBIC_WINDOWS_CHECK_PYCONFIG_H
#define ZORBIC_WINDOWS_CHECK_PYCONFIG_H

#if !defined(_WIN32)
#error "this pyconfig.h describes CPython on Windows"
#endif

#define MS_WINDOWS 1
#define MS_WIN32 1 /* 32-bit and 64-bit Windows alike */
#if defined(_WIN64)
#define MS_WIN64 1
#endif
#define NT_THREADS 1
#define WITH_THREAD 1

/* The interpreter is python312.dll: its functions and data are imported. */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL 1
#define HAVE_DECLSPEC_DLL 1

/* LLP64 on 64-bit Windows, ILP32 on 32-bit Windows. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_TIME_T 8
#define SIZEOF_FPOS_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_PID_T SIZEOF_INT
#if defined(_WIN64)
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_HKEY 8
#define ALIGNOF_SIZE_T 8
#else
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#define SIZEOF_HKEY 4
#define ALIGNOF_SIZE_T 4
#endif
#define ALIGNOF_LONG 4
#define ALIGNOF_MAX_ALIGN_T 8

/* Headers and features of the Windows C runtime that the interpreter's headers look for. */
#define HAVE_WCHAR_H 1
#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_FCNTL_H 1
#define HAVE_ERRNO_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_DIRECT_H 1
#define HAVE_CLOCK 1
#define HAVE_STRFTIME 1
#define HAVE_LARGEFILE_SUPPORT 1
#define HAVE_COPYSIGN 1
#define HAVE_ERF 1
#define HAVE_ERFC 1
#define DONT_HAVE_SIG_ALARM 1
#define DONT_HAVE_SIG_PAUSE 1
#define USE_SOCKET 1
#define PY_FORMAT_SIZE_T "I"

/* Windows has no pid_t of its own in the MSVC runtime; the interpreter uses int. */
#if defined(_MSC_VER)
typedef int pid_t;
#endif

#endif /* ZORBIC_WINDOWS_CHECK_PYCONFIG_H */
