# The Windows build: platform/, runtime/, module/ and the sibling namespace modules. The
# stand-ins (standin/system, the control module) are never built here: the OS is the platform.
# Included by the top-level CMakeLists.txt in place of the rest of it when WIN32.
#
# Two ways, chosen by ZORBIC_WINDOWS_PYTHON_CHECK:
#  - OFF (the default; on Windows, with MSVC or mingw-w64 and a CPython 3.12 install): the
#    extension modules are built and linked against the interpreter, as `pip install .` does.
#  - ON (cross-compiling with mingw-w64 on Linux, scripts/windows-check): no Windows CPython
#    import library exists, so the extension sources compile as object libraries only, against
#    the host interpreter's headers and cmake/windows/pyconfig.h (CPython's Windows values).
# The platform library and its tests are built either way.

option(ZORBIC_WINDOWS_PYTHON_CHECK
       "Compile (not link) the extension sources against the host's Python headers" OFF)

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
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

# The namespace modules' stand-in-only members (the bytes of a stream, for tests) declare the
# stand-in's private interfaces from its public header; on Windows no object answers them, so
# those members fail with E_NOINTERFACE. The product (module/, runtime/) never includes it.
function(zorbic_namespace_standin_headers)
  foreach(name ${ZORBIC_NAMESPACE_EXTENSIONS})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/standin/system/include")
  endforeach()
endfunction()

if(ZORBIC_WINDOWS_PYTHON_CHECK)
  # The host interpreter's headers, less its own pyconfig.h (Python.h includes "pyconfig.h"
  # from its own folder first), with the Windows configuration header in its place.
  if(NOT ZORBIC_HOST_PYTHON_INCLUDE_DIR OR NOT EXISTS "${ZORBIC_HOST_PYTHON_INCLUDE_DIR}/Python.h")
    message(FATAL_ERROR "ZORBIC_WINDOWS_PYTHON_CHECK needs ZORBIC_HOST_PYTHON_INCLUDE_DIR: the "
                        "folder of a CPython 3.12 Python.h (the host interpreter's)")
  endif()
  set(ZORBIC_CHECK_PYTHON_INCLUDE "${CMAKE_BINARY_DIR}/python-headers-for-windows-check")
  file(REMOVE_RECURSE "${ZORBIC_CHECK_PYTHON_INCLUDE}")
  file(COPY "${ZORBIC_HOST_PYTHON_INCLUDE_DIR}/" DESTINATION "${ZORBIC_CHECK_PYTHON_INCLUDE}"
       PATTERN "pyconfig.h" EXCLUDE)
  file(COPY "${CMAKE_SOURCE_DIR}/cmake/windows/pyconfig.h"
       DESTINATION "${ZORBIC_CHECK_PYTHON_INCLUDE}")
  add_library(zorbic_python_headers INTERFACE)
  target_include_directories(zorbic_python_headers SYSTEM INTERFACE
                             "${ZORBIC_CHECK_PYTHON_INCLUDE}")

  add_library(zorbic_runtime OBJECT ${ZORBIC_RUNTIME_SOURCES})
  target_link_libraries(zorbic_runtime PUBLIC zorbic_python_headers)
  foreach(name ${ZORBIC_EXTENSIONS})
    add_library(${name} OBJECT ${ZORBIC_EXTENSION_${name}})
    target_link_libraries(${name} PRIVATE zorbic_python_headers)
  endforeach()
  zorbic_namespace_standin_headers()
else()
  find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  set(ZORBIC_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")
  add_library(zorbic_runtime STATIC ${ZORBIC_RUNTIME_SOURCES})
  target_link_libraries(zorbic_runtime PUBLIC zorbic_platform Python::Module)
  # Each extension exports its PyInit_ function only (PyMODINIT_FUNC is dllexport on Windows,
  # nothing else is), so no version script; runtime/ and platform/ are linked in statically and
  # the extensions need only python312.dll and the system's DLLs, so no rpath either.
  foreach(name ${ZORBIC_EXTENSIONS})
    Python_add_library(${name} MODULE WITH_SOABI ${ZORBIC_EXTENSION_${name}})
    target_link_libraries(${name} PRIVATE zorbic_runtime)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${ZORBIC_PACKAGE_DIR}/zorbic"
      RUNTIME_OUTPUT_DIRECTORY "${ZORBIC_PACKAGE_DIR}/zorbic")
    install(TARGETS ${name} LIBRARY DESTINATION zorbic RUNTIME DESTINATION zorbic)
  endforeach()
  zorbic_namespace_standin_headers()
  set(ZORBIC_LIB_DIR "${ZORBIC_PACKAGE_DIR}/zorbic")
  file(MAKE_DIRECTORY "${ZORBIC_LIB_DIR}")
  add_subdirectory("${CMAKE_SOURCE_DIR}/python" python)
endif()

# ---- The platform tests, against the OS's Windows Runtime -----------------------------------
if(ZORBIC_TESTS)
  enable_testing()
  add_subdirectory("${CMAKE_SOURCE_DIR}/tests/cpp/windows" tests)
endif()
