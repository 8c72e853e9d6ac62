# Build step (cmake -DQX_PACKAGE_SETTINGS=... -P): writes the pkg-config file
# and the CMake package's data file, which name the trained data that this
# build embeds ("supplied" or "stand-in") and the SHA-256 of its bytes. It runs
# after the data files are made, so the digests are those of what the library
# carries, even when a supplied file changed after configuring.
cmake_minimum_required(VERSION 3.25)
include("${QX_PACKAGE_SETTINGS}")

foreach(data_settings IN LISTS QX_DATA_SETTINGS)
  include("${data_settings}")
  file(SHA256 "${QX_EMBEDDED}" digest)
  # Configuring announced this digest for the stand-in; hold it to that.
  if(QX_KIND STREQUAL "stand-in" AND NOT digest STREQUAL QX_STAND_IN_SHA256)
    message(FATAL_ERROR "The generated stand-in ${QX_WHAT} has SHA-256 ${digest}, not ${QX_STAND_IN_SHA256}: "
                        "if its generator was changed on purpose, give the new digest as its STAND_IN_SHA256")
  endif()
  string(TOUPPER "${QX_PACKAGE_NAME}" name)
  set(QX_${name} "${QX_KIND}")
  set(QX_${name}_SHA256 "${digest}")
endforeach()

foreach(template output IN ZIP_LISTS QX_TEMPLATES QX_OUTPUTS)
  configure_file("${template}" "${output}" @ONLY)
  # New even when unchanged, so the build sees this step as done.
  file(TOUCH "${output}")
endforeach()
