# Trained data compiled into the library: either a file that the user names
# with a cache option, or a stand-in that a tool of ours generates at build
# time. Both go through here, so a supplied file gets the same checks whichever
# it is, and configuring says plainly which data this build carries.
include_guard(GLOBAL)

# qx_embed_data(<option>
#   WHAT <words>            what the data is, for messages ("embedding weights")
#   SIZE <bytes>            the exact size a supplied file must have
#   GENERATOR <target>      tool that writes the stand-in to the path it is given
#   STAND_IN <file>         where the stand-in goes
#   TEMPLATE <file.S.in>    assembly that .incbin's @QX_DATA_FILE@
#   ASSEMBLY <file.S>       the configured assembly, to add to a library
#   [LEADING_HEX <offset> <hex> <meaning> ...]  bytes that a supplied file
#                           holds where its format fixes them
#   [OUT_FILE <var>]        set to the embedded file; list it among the
#                           library's sources, so the stand-in is generated
#   [OUT_STAND_IN <var>])   set to ON for the stand-in, OFF for a supplied file
function(qx_embed_data option)
  cmake_parse_arguments(PARSE_ARGV 1 D "" "WHAT;SIZE;GENERATOR;STAND_IN;TEMPLATE;ASSEMBLY;OUT_FILE;OUT_STAND_IN"
    "LEADING_HEX")
  set(supplied "${${option}}")
  # Any text names a file, even one that reads as false to CMake ("OFF", "0").
  if(NOT supplied STREQUAL "")
    cmake_path(ABSOLUTE_PATH supplied BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE file)
    if(file MATCHES "[\n;]")
      message(FATAL_ERROR "${option}: a path holding a line break or a semicolon cannot be embedded")
    endif()
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${option}: no such file: ${file}")
    endif()
    if(IS_DIRECTORY "${file}")
      message(FATAL_ERROR "${option}: ${file} is a folder, not the ${D_WHAT} file")
    endif()
    execute_process(COMMAND test -r "${file}" RESULT_VARIABLE unreadable)
    if(unreadable)
      message(FATAL_ERROR "${option}: ${file} cannot be read")
    endif()
    file(SIZE "${file}" size)
    if(NOT size EQUAL D_SIZE)
      message(FATAL_ERROR "${option}: ${file} holds ${size} bytes; the ${D_WHAT} must be exactly ${D_SIZE} bytes")
    endif()
    # A wrong file of the right size would build and then fail every call at
    # run time; what the format fixes at its start is cheap to check here.
    set(expected ${D_LEADING_HEX})
    while(expected)
      list(POP_FRONT expected offset hex meaning)
      string(LENGTH "${hex}" hex_length)
      math(EXPR length "${hex_length} / 2")
      file(READ "${file}" found OFFSET ${offset} LIMIT ${length} HEX)
      string(TOLOWER "${hex}" hex)
      if(NOT found STREQUAL hex)
        message(FATAL_ERROR "${option}: ${file} is not a ${D_WHAT}: ${meaning} should be at byte ${offset} "
                            "(${hex}), found ${found}")
      endif()
    endwhile()
    # A file replaced later is checked again: configuring reruns when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    message(STATUS "Data embedded: ${D_WHAT} from the supplied file ${file}")
    set(stand_in OFF)
  else()
    set(file "${D_STAND_IN}")
    add_custom_command(OUTPUT "${file}"
      COMMAND ${D_GENERATOR} "${file}"
      DEPENDS ${D_GENERATOR}
      COMMENT "Generating the stand-in ${D_WHAT}"
      VERBATIM)
    message(STATUS "Data embedded: ${D_WHAT} from the generated stand-in (its verdicts mean nothing; "
                   "set ${option} to the trained file)")
    set(stand_in ON)
  endif()

  # The path goes into an assembler string: escape its backslashes and quotes.
  string(REPLACE "\\" "\\\\" QX_DATA_FILE "${file}")
  string(REPLACE "\"" "\\\"" QX_DATA_FILE "${QX_DATA_FILE}")
  set(QX_DATA_SIZE "${D_SIZE}")
  configure_file("${D_TEMPLATE}" "${D_ASSEMBLY}" @ONLY)
  # Reassembled when the data changes; the assembler checks the size again, in
  # case the file was replaced after configuring.
  set_source_files_properties("${D_ASSEMBLY}" PROPERTIES OBJECT_DEPENDS "${file}")

  if(D_OUT_FILE)
    set(${D_OUT_FILE} "${file}" PARENT_SCOPE)
  endif()
  if(D_OUT_STAND_IN)
    set(${D_OUT_STAND_IN} ${stand_in} PARENT_SCOPE)
  endif()
endfunction()
