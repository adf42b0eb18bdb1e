# The Windows build: platform/, runtime/, module/ and the sibling namespace modules. The
# stand-ins (standin/system, the control module) are never built here: the OS is the platform.
# Included by the top-level CMakeLists.txt in place of the rest of it when WIN32.
#
# The interpreter the extension modules link against:
#  - On Windows (MSVC or mingw-w64, `pip install .` or CMake directly): the CPython 3.12 that
#    FindPython finds (Python_EXECUTABLE), as for any extension.
#  - Cross-compiling on Linux (mingw-w64, scripts/windows-check): no interpreter can run here,
#    so its files are named. ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR is the include/ folder of a
#    Windows CPython 3.12 (its own pyconfig.h among the headers), ZORBIC_WINDOWS_PYTHON_LIBRARY
#    its import library for the target: libs/python312.lib for x64, or one made from
#    python312.dll's export list (gendef, dlltool) for a target the install isn't for.
# Either way each extension module is a real .pyd that exports only its PyInit_ function, and
# the package tree is assembled in <build>/package. The platform library and its tests are
# built either way.

set(ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR "" CACHE PATH
    "Cross builds: the include/ folder of a Windows CPython 3.12")
set(ZORBIC_WINDOWS_PYTHON_LIBRARY "" CACHE FILEPATH
    "Cross builds: the import library of python312.dll for the target")
set(ZORBIC_HOST_PYTHON "" CACHE FILEPATH
    "Cross builds: a Python 3.11 or later of the build host, to pack the wheel (target wheel)")

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# The interpreter's own pyconfig.h is used, not one of ours. Where it and a mingw-w64 build
# part: it turns _DEBUG into Py_DEBUG (an ABI, and python312_d.dll, that no release interpreter
# has), so MSVC builds every configuration with the release C runtime (/MD: no _DEBUG), as
# extensions for a release interpreter are built, and mingw-w64 never defines _DEBUG; its
# auto-linking of python312.lib (#pragma comment) is MSVC's only; it says SIZEOF_TIME_T 4 for a
# 32-bit compiler other than MSVC, while mingw-w64's time_t is 64-bit, and nothing here hands
# the interpreter a time_t; WITH_DOC_STRINGS, which it defines, nothing here uses.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
if(MSVC)
  add_compile_options(/W4 /permissive- /utf-8 /Zc:__cplusplus /Zc:preprocessor /EHsc)
  if(ZORBIC_WERROR)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra -Wpedantic)
  if(ZORBIC_WERROR)
    add_compile_options(-Werror)
  endif()
  # The C++ runtime inside each program and library: nothing to ship beside them, and Wine
  # needs no mingw-w64 DLLs on its path.
  add_link_options(-static-libgcc -static-libstdc++ -static)
endif()

include_directories("${CMAKE_SOURCE_DIR}")

# ---- platform/: the access layer, linked with the Windows Runtime's import libraries --------
file(GLOB ZORBIC_PLATFORM_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/*.cpp")
add_library(zorbic_platform STATIC ${ZORBIC_PLATFORM_SOURCES})
target_link_libraries(zorbic_platform PUBLIC runtimeobject ole32 oleaut32)

# ---- The interpreter ------------------------------------------------------------------------
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR}/Python.h" OR
     NOT EXISTS "${ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR}/pyconfig.h" OR
     NOT EXISTS "${ZORBIC_WINDOWS_PYTHON_LIBRARY}")
    message(FATAL_ERROR
      "a cross build links against a Windows CPython 3.12: set ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR "
      "(its include/ folder, with its pyconfig.h) and ZORBIC_WINDOWS_PYTHON_LIBRARY (its import "
      "library for this target); scripts/windows-check fetches and verifies python.org's")
  endif()
  file(STRINGS "${ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR}/patchlevel.h" _zorbic_py_version
       REGEX "^#define PY_(MAJOR|MINOR)_VERSION[ \t]")
  if(NOT _zorbic_py_version MATCHES "MAJOR_VERSION[ \t]+3;.*MINOR_VERSION[ \t]+12")
    message(FATAL_ERROR "${ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR} is not CPython 3.12's include/")
  endif()
  set(_zorbic_python_library "${ZORBIC_WINDOWS_PYTHON_LIBRARY}")
  if(ZORBIC_WINDOWS_PYTHON_LIBRARY MATCHES "\\.[dD][lL][lL]$")
    # The DLL itself: an import library for this target made from its export list (a 32-bit
    # one from the x64 DLL's list: the API's names are the same, and undecorated, cdecl).
    find_program(ZORBIC_GENDEF gendef REQUIRED)
    find_program(ZORBIC_DLLTOOL NAMES ${ZORBIC_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
    get_filename_component(_zorbic_dll_name "${ZORBIC_WINDOWS_PYTHON_LIBRARY}" NAME)
    set(_zorbic_def "${CMAKE_BINARY_DIR}/python-import/python312.def")
    set(_zorbic_python_library "${CMAKE_BINARY_DIR}/python-import/libpython312.a")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/python-import")
    execute_process(COMMAND "${ZORBIC_GENDEF}" - "${ZORBIC_WINDOWS_PYTHON_LIBRARY}"
                    OUTPUT_FILE "${_zorbic_def}" ERROR_QUIET RESULT_VARIABLE _zorbic_status)
    if(NOT _zorbic_status EQUAL 0)
      message(FATAL_ERROR "gendef could not read ${ZORBIC_WINDOWS_PYTHON_LIBRARY}")
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(_zorbic_machine i386:x86-64)
    else()
      set(_zorbic_machine i386)
    endif()
    execute_process(COMMAND "${ZORBIC_DLLTOOL}" -k -m ${_zorbic_machine} -d "${_zorbic_def}"
                            -D "${_zorbic_dll_name}" -l "${_zorbic_python_library}"
                    RESULT_VARIABLE _zorbic_status)
    if(NOT _zorbic_status EQUAL 0)
      message(FATAL_ERROR "dlltool could not make ${_zorbic_python_library}")
    endif()
  endif()
  add_library(zorbic_python INTERFACE)
  target_include_directories(zorbic_python SYSTEM INTERFACE "${ZORBIC_WINDOWS_PYTHON_INCLUDE_DIR}")
  target_link_libraries(zorbic_python INTERFACE "${_zorbic_python_library}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZORBIC_PYTHON_PLATFORM win_amd64)
  else()
    set(ZORBIC_PYTHON_PLATFORM win32)
  endif()
  set(ZORBIC_EXTENSION_SUFFIX ".cp312-${ZORBIC_PYTHON_PLATFORM}.pyd")
else()
  find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
endif()

# ---- runtime/, module/ and the namespace modules --------------------------------------------
file(GLOB ZORBIC_RUNTIME_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/runtime/*.cpp")
file(GLOB ZORBIC_MODULE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/module/*.cpp")
file(GLOB ZORBIC_RUNTIME_MODULE_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/standin/runtime_module/*.cpp")
file(GLOB ZORBIC_NAMESPACE_DIRS CONFIGURE_DEPENDS LIST_DIRECTORIES true
     "${CMAKE_SOURCE_DIR}/standin/namespaces/*")
# name;sources... of every extension: the product, the runtime module, each namespace module.
set(ZORBIC_EXTENSIONS _zorbic_windows_media_transcoding _zorbic)
set(ZORBIC_EXTENSION__zorbic_windows_media_transcoding ${ZORBIC_MODULE_SOURCES})
set(ZORBIC_EXTENSION__zorbic ${ZORBIC_RUNTIME_MODULE_SOURCES})
foreach(dir ${ZORBIC_NAMESPACE_DIRS})
  if(IS_DIRECTORY "${dir}")
    get_filename_component(ns "${dir}" NAME)
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(sources)
      list(APPEND ZORBIC_EXTENSIONS _zorbic_${ns})
      list(APPEND ZORBIC_NAMESPACE_EXTENSIONS _zorbic_${ns})
      set(ZORBIC_EXTENSION__zorbic_${ns} ${sources})
    endif()
  endif()
endforeach()

set(ZORBIC_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")
set(ZORBIC_LIB_DIR "${ZORBIC_PACKAGE_DIR}/zorbic")
file(MAKE_DIRECTORY "${ZORBIC_LIB_DIR}")

add_library(zorbic_runtime STATIC ${ZORBIC_RUNTIME_SOURCES})
if(CMAKE_CROSSCOMPILING)
  target_link_libraries(zorbic_runtime PUBLIC zorbic_platform zorbic_python)
else()
  target_link_libraries(zorbic_runtime PUBLIC zorbic_platform Python::Module)
endif()
# Each extension exports its PyInit_ function only: PyMODINIT_FUNC is dllexport on Windows and
# nothing else is (with mingw-w64, --exclude-all-symbols also keeps the linker from exporting
# everything when a static library brings a dllexport of its own). runtime/ and platform/ are
# linked in statically and the extensions need only python312.dll and the system's DLLs, so no
# search path either.
foreach(name ${ZORBIC_EXTENSIONS})
  if(CMAKE_CROSSCOMPILING)
    add_library(${name} MODULE ${ZORBIC_EXTENSION_${name}})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${ZORBIC_EXTENSION_SUFFIX}")
  else()
    Python_add_library(${name} MODULE WITH_SOABI ${ZORBIC_EXTENSION_${name}})
  endif()
  if(NOT MSVC)
    target_link_options(${name} PRIVATE "-Wl,--exclude-all-symbols")
  endif()
  target_link_libraries(${name} PRIVATE zorbic_runtime)
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${ZORBIC_LIB_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${ZORBIC_LIB_DIR}")
  install(TARGETS ${name} LIBRARY DESTINATION zorbic RUNTIME DESTINATION zorbic)
endforeach()
# The namespace modules' stand-in-only members (the bytes of a stream, for tests) declare the
# stand-in's private interfaces from its public header; on Windows no object answers them, so
# those members fail with E_NOINTERFACE. The product (module/, runtime/) never includes it.
foreach(name ${ZORBIC_NAMESPACE_EXTENSIONS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/standin/system/include")
endforeach()
add_subdirectory("${CMAKE_SOURCE_DIR}/python" python)

# ---- The wheel of a cross build: <build>/dist/<name>-<version>-cp312-cp312-<platform>.whl ---
if(CMAKE_CROSSCOMPILING AND ZORBIC_HOST_PYTHON)
  set(ZORBIC_WHEEL_DIR "${CMAKE_BINARY_DIR}/dist")
  add_custom_target(wheel
    COMMAND "${ZORBIC_HOST_PYTHON}" "${CMAKE_SOURCE_DIR}/cmake/windows/make_wheel.py"
            --pyproject "${CMAKE_SOURCE_DIR}/pyproject.toml" --package "${ZORBIC_PACKAGE_DIR}"
            --platform "${ZORBIC_PYTHON_PLATFORM}" --out "${ZORBIC_WHEEL_DIR}"
    DEPENDS ${ZORBIC_EXTENSIONS} zorbic_python_files
    COMMENT "Packing the ${ZORBIC_PYTHON_PLATFORM} wheel"
    VERBATIM)
endif()

# ---- The platform tests, against the OS's Windows Runtime -----------------------------------
if(ZORBIC_TESTS)
  enable_testing()
  add_subdirectory("${CMAKE_SOURCE_DIR}/tests/cpp/windows" tests)
  add_subdirectory("${CMAKE_SOURCE_DIR}/tests/windows/components" test-components)
endif()
