# Trained data compiled into the library: either a file that the user names
# with a cache option, or a stand-in that a tool of ours generates at build
# time. Both go through here, so a supplied file gets the same checks whichever
# it is, and configuring says plainly which data this build carries.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/data_checks.cmake)

# qx_embed_data(<option>
#   WHAT <words>            what the data is, for messages ("embedding weights")
#   SIZE <bytes>            the exact size a supplied file must have
#   GENERATOR <target>      tool that writes the stand-in to the path it is given
#   STAND_IN <file>         where the stand-in goes
#   STAND_IN_SHA256 <hex>   the stand-in's digest, announced when configuring
#                           and held to when the package files are written
#   TEMPLATE <file.S.in>    assembly that .incbin's @QX_DATA_FILE@
#   ASSEMBLY <file.S>       the configured assembly, to add to a library
#   [LEADING_HEX <offset> <hex> <meaning> ...]  bytes that a supplied file
#                           holds where its format fixes them
#   [OUT_TARGET <var>]      set to the target that makes the embedded file; the
#                           library that assembles ASSEMBLY must depend on it
#   [OUT_STAND_IN <var>])   set to ON for the stand-in, OFF for a supplied file
#
# A supplied file is checked here, and again by a build step that runs at every
# build: it copies the file into the build folder when its bytes differ from
# the copy there, and the copy is what is checked and embedded. So a file
# replaced by one with any modification time, older included, is embedded
# again, and nothing is rebuilt while its bytes stay the same.
#
# Each call records its data (package name, "supplied" or "stand-in", the
# embedded file) in global properties, which src/CMakeLists.txt hands to the
# step that writes the package files.
function(qx_embed_data option)
  cmake_parse_arguments(PARSE_ARGV 1 D ""
    "WHAT;SIZE;GENERATOR;STAND_IN;STAND_IN_SHA256;TEMPLATE;ASSEMBLY;OUT_TARGET;OUT_STAND_IN" "LEADING_HEX")
  string(REGEX REPLACE "^QUORELFXP_" "" package_name "${option}")
  string(TOLOWER "${package_name}" package_name)
  set(target qx_${package_name}_data)
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${package_name}-data.cmake")
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/supplied-${package_name}.bin")

  set(supplied "${${option}}")
  # Any text names a file, even one that reads as false to CMake ("OFF", "0").
  if(NOT supplied STREQUAL "")
    cmake_path(ABSOLUTE_PATH supplied BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE supplied)
    if(supplied MATCHES "[\n;]")
      message(FATAL_ERROR "${option}: a path holding a line break or a semicolon cannot be embedded")
    endif()
    qx_data_file_problem(problem "${supplied}" WHAT "${D_WHAT}" SIZE "${D_SIZE}" LEADING_HEX ${D_LEADING_HEX})
    if(problem)
      message(FATAL_ERROR "${option}: ${problem}")
    endif()
    file(SHA256 "${supplied}" digest)
    message(STATUS "Data embedded: ${D_WHAT} from the supplied file ${supplied} "
                   "(${package_name}=supplied, SHA-256 ${digest})")
    set(kind supplied)
    set(embedded "${copy}")
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} "-DQX_DATA_SETTINGS=${settings}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sync_data.cmake"
      BYPRODUCTS "${copy}"
      COMMENT "Checking the supplied ${D_WHAT}"
      VERBATIM)
  else()
    set(kind stand-in)
    set(embedded "${D_STAND_IN}")
    file(REMOVE "${copy}")
    add_custom_command(OUTPUT "${embedded}"
      COMMAND ${D_GENERATOR} "${embedded}"
      DEPENDS ${D_GENERATOR}
      COMMENT "Generating the stand-in ${D_WHAT}"
      VERBATIM)
    add_custom_target(${target} DEPENDS "${embedded}")
    message(STATUS "Data embedded: ${D_WHAT} from the generated stand-in (${package_name}=stand-in, "
                   "SHA-256 ${D_STAND_IN_SHA256}; its verdicts mean nothing; set ${option} to the trained file)")
  endif()

  # What the build steps read back: the checks, and what the package files say.
  set(content "# Written when configuring; read by the trained-data build steps.\n")
  foreach(pair IN ITEMS
      "QX_OPTION;${option}" "QX_WHAT;${D_WHAT}" "QX_SIZE;${D_SIZE}" "QX_SUPPLIED;${supplied}"
      "QX_EMBEDDED;${embedded}" "QX_KIND;${kind}" "QX_PACKAGE_NAME;${package_name}"
      "QX_STAND_IN_SHA256;${D_STAND_IN_SHA256}")
    list(POP_FRONT pair variable)
    qx_cmake_literal(value "${pair}")
    string(APPEND content "set(${variable} ${value})\n")
  endforeach()
  qx_cmake_literal(value "${D_LEADING_HEX}")
  string(APPEND content "set(QX_LEADING_HEX ${value})\n")
  qx_write_if_changed("${settings}" "${content}")
  set_property(GLOBAL APPEND PROPERTY QX_DATA_SETTINGS "${settings}")
  set_property(GLOBAL APPEND PROPERTY QX_DATA_FILES "${embedded}")
  set_property(GLOBAL APPEND PROPERTY QX_DATA_TARGETS ${target})

  # The path goes into an assembler string: escape its backslashes and quotes.
  string(REPLACE "\\" "\\\\" QX_DATA_FILE "${embedded}")
  string(REPLACE "\"" "\\\"" QX_DATA_FILE "${QX_DATA_FILE}")
  set(QX_DATA_SIZE "${D_SIZE}")
  configure_file("${D_TEMPLATE}" "${D_ASSEMBLY}" @ONLY)
  # Reassembled when the embedded bytes change; the assembler checks the size
  # again.
  set_source_files_properties("${D_ASSEMBLY}" PROPERTIES OBJECT_DEPENDS "${embedded}")

  if(D_OUT_TARGET)
    set(${D_OUT_TARGET} ${target} PARENT_SCOPE)
  endif()
  if(D_OUT_STAND_IN)
    if(kind STREQUAL "stand-in")
      set(${D_OUT_STAND_IN} ON PARENT_SCOPE)
    else()
      set(${D_OUT_STAND_IN} OFF PARENT_SCOPE)
    endif()
  endif()
endfunction()
