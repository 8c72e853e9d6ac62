# What a trained-data file must be to be embedded. Used when configuring, and
# by the build step that copies a supplied file (cmake -P), so that both refuse
# the same files with the same words.
include_guard(GLOBAL)

# qx_data_file_problem(<out-var> <file>
#   WHAT <words> SIZE <bytes> [SHOWN_AS <path>] [LEADING_HEX <offset> <hex> <meaning> ...])
# Sets <out-var> to why <file> cannot be the data, or to "" when it can.
# Messages name SHOWN_AS (default: the file itself).
function(qx_data_file_problem out file)
  cmake_parse_arguments(PARSE_ARGV 2 C "" "WHAT;SIZE;SHOWN_AS" "LEADING_HEX")
  set(shown "${file}")
  if(DEFINED C_SHOWN_AS)
    set(shown "${C_SHOWN_AS}")
  endif()
  set(${out} "" PARENT_SCOPE)
  # if(EXISTS) is false for a file that exists but cannot be read, so it
  # would give the wrong reason: ask the file system what is there.
  execute_process(COMMAND test -e "${file}" RESULT_VARIABLE missing)
  if(missing)
    set(${out} "no such file: ${shown}" PARENT_SCOPE)
    return()
  endif()
  if(IS_DIRECTORY "${file}")
    set(${out} "${shown} is a folder, not the ${C_WHAT} file" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND test -r "${file}" RESULT_VARIABLE unreadable)
  if(unreadable)
    set(${out} "${shown} cannot be read" PARENT_SCOPE)
    return()
  endif()
  file(SIZE "${file}" size)
  if(NOT size EQUAL C_SIZE)
    set(${out} "${shown} holds ${size} bytes; the ${C_WHAT} must be exactly ${C_SIZE} bytes" PARENT_SCOPE)
    return()
  endif()
  # A wrong file of the right size would build and then fail every call at
  # run time; what the format fixes at its start is cheap to check here.
  set(expected ${C_LEADING_HEX})
  while(expected)
    list(POP_FRONT expected offset hex meaning)
    string(LENGTH "${hex}" hex_length)
    math(EXPR length "${hex_length} / 2")
    file(READ "${file}" found OFFSET ${offset} LIMIT ${length} HEX)
    string(TOLOWER "${hex}" hex)
    if(NOT found STREQUAL hex)
      set(${out} "${shown} is not a ${C_WHAT}: ${meaning} should be at byte ${offset} (${hex}), found ${found}"
          PARENT_SCOPE)
      return()
    endif()
  endwhile()
endfunction()

# qx_cmake_literal(<out-var> <text>): <text> as a quoted CMake argument, for
# settings files that build steps read back (paths may hold quotes and "$").
function(qx_cmake_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# qx_write_if_changed(<file> <content>): leaves the file (and its time) alone
# when it already holds <content>, so what depends on it is not rebuilt.
function(qx_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()
