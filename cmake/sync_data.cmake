# Build step for a supplied trained-data file (cmake -DQX_DATA_SETTINGS=... -P):
# copies the file into the build folder, checks the copy, and replaces the
# embedded copy only when its bytes differ. It runs at every build, so the
# file's bytes, not its modification time, decide whether it is embedded again.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/data_checks.cmake)
include("${QX_DATA_SETTINGS}")

set(incoming "${QX_EMBEDDED}.incoming")
file(REMOVE "${incoming}")
# The file itself first, for the reason a missing or unreadable one has; then
# the copy, which is what gets embedded.
qx_data_file_problem(problem "${QX_SUPPLIED}" WHAT "${QX_WHAT}" SIZE "${QX_SIZE}")
if(NOT problem)
  file(COPY_FILE "${QX_SUPPLIED}" "${incoming}" RESULT copy_error)
  if(copy_error)
    set(problem "${QX_SUPPLIED} cannot be copied into the build folder: ${copy_error}")
  else()
    qx_data_file_problem(problem "${incoming}" SHOWN_AS "${QX_SUPPLIED}" WHAT "${QX_WHAT}" SIZE "${QX_SIZE}"
      LEADING_HEX ${QX_LEADING_HEX})
  endif()
endif()
if(problem)
  # No copy is left behind, so nothing built later embeds the bytes of the
  # file that was replaced.
  file(REMOVE "${incoming}" "${QX_EMBEDDED}")
  message(FATAL_ERROR "${QX_OPTION}: ${problem}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${incoming}" "${QX_EMBEDDED}"
  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
if(differs)
  file(RENAME "${incoming}" "${QX_EMBEDDED}")
  # The copy is new now, whatever time the supplied file carries.
  file(TOUCH "${QX_EMBEDDED}")
  file(SHA256 "${QX_EMBEDDED}" digest)
  message(STATUS "Data embedded: ${QX_WHAT} from the supplied file ${QX_SUPPLIED} "
                 "(${QX_PACKAGE_NAME}=supplied, SHA-256 ${digest})")
else()
  file(REMOVE "${incoming}")
endif()
