# The layering rule of the product: module/ and runtime/ include only platform/ (and the
# interpreter's and the standard library's headers), never anything under standin/. platform/ is
# the one place that chooses between the OS headers and the stand-in's public header.
#
#   cmake -DZORBIC_SOURCE_DIR=<checkout> -P check_layering.cmake
#
# Fails with the offending lines (file:line: text) when any source file of those folders names a
# header under standin/, in either include form.
if(NOT ZORBIC_SOURCE_DIR)
  message(FATAL_ERROR "check_layering: pass -DZORBIC_SOURCE_DIR=<checkout>")
endif()
set(offences)
set(checked 0)
foreach(folder module runtime)
  file(GLOB_RECURSE sources "${ZORBIC_SOURCE_DIR}/${folder}/*.h" "${ZORBIC_SOURCE_DIR}/${folder}/*.cpp"
       "${ZORBIC_SOURCE_DIR}/${folder}/*.hpp" "${ZORBIC_SOURCE_DIR}/${folder}/*.inl")
  foreach(source ${sources})
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\.?/)*standin/")
        file(RELATIVE_PATH rel "${ZORBIC_SOURCE_DIR}" "${source}")
        list(APPEND offences "  ${rel}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "check_layering: no sources found under ${ZORBIC_SOURCE_DIR}/module or /runtime")
endif()
if(offences)
  list(JOIN offences "\n" text)
  message(FATAL_ERROR "module/ and runtime/ include only platform/, never standin/:\n${text}")
endif()
message(STATUS "check_layering: ${checked} files of module/ and runtime/ include nothing under standin/")
