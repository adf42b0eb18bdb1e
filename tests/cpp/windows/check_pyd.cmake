# Checks one linked extension module (a .pyd) from its PE tables, read with objdump -p:
#   - it exports exactly its PyInit_ function (INIT);
#   - it imports only python312.dll, the system's DLLs and one C runtime (CRT: msvcrt for
#     msvcrt.dll, ucrt for the UCRT's api-ms-win-crt-* sets), nothing of mingw-w64's runtime
#     (libstdc++, libgcc, winpthread: linked in statically);
#   - none of the interpreter's functions it imports hands over or takes a C runtime object
#     (a FILE*, a file descriptor, errno, a C signal handler): with msvcrt.dll beside the
#     interpreter's UCRT, such an object would belong to the wrong runtime.
#   cmake -DOBJDUMP=<objdump> -DFILE=<.pyd> -DINIT=PyInit_<name> -DCRT=msvcrt|ucrt
#         -P check_pyd.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${FILE}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports)
set(dlls)
set(python_imports)
set(section "")
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  # binutils 2.40 (Debian 12): "[   0] Name"; 2.43 (Debian 13): "[   0] +base[   1]  0000 Name".
  elseif(section STREQUAL "exports" AND
         line MATCHES "^\t\\[ *[0-9]+\\] (\\+base\\[ *[0-9]+\\] +[0-9a-f]+ +)?(.+)$")
    list(APPEND exports "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^\tDLL Name: (.+)$")
    set(section imports)
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls "${dll}")
  # "<vma> <hint> <name>", and in 2.43 "<vma> <none> <hint> <name>".
  elseif(section STREQUAL "imports" AND dll STREQUAL "python312.dll" AND
         line MATCHES "^\t[0-9a-f]+[ \t]+(<none>[ \t]+)?[0-9a-f]+[ \t]+(.+)$")
    list(APPEND python_imports "${CMAKE_MATCH_2}")
  elseif(line STREQUAL "")
    if(section STREQUAL "exports")
      set(section "")
    endif()
  endif()
endforeach()

set(failures)
if(NOT exports STREQUAL INIT)
  list(APPEND failures "exports [${exports}], expected only ${INIT}")
endif()
if(NOT "python312.dll" IN_LIST dlls)
  list(APPEND failures "does not import python312.dll")
endif()
foreach(d IN LISTS dlls)
  if(d MATCHES "^(python312|kernel32|ole32|oleaut32)\\.dll$" OR d MATCHES "^api-ms-win-core-")
    continue()
  elseif(CRT STREQUAL "msvcrt" AND d STREQUAL "msvcrt.dll")
    continue()
  elseif(CRT STREQUAL "ucrt" AND d MATCHES "^api-ms-win-crt-")
    continue()
  endif()
  list(APPEND failures "imports ${d}")
endforeach()
foreach(f IN LISTS python_imports)
  if(f MATCHES "^(PyFile_|PyErr_SetFromErrno|PyRun_.*File|PyMarshal_.*File|_?Py_.*fopen)" OR
     f MATCHES "^(PyOS_Readline|PyOS_[gs]etsig|PyObject_Print|Py_FdIsInteractive)$" OR
     f MATCHES "^PyParser_.*File")
    list(APPEND failures "imports ${f}, which hands a C runtime object across")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${FILE}:\n  ${text}")
endif()
list(LENGTH python_imports n)
list(JOIN dlls ", " dll_text)
message(STATUS
  "${FILE}: exports ${INIT} only; imports ${dll_text} (${n} functions of python312.dll)")
