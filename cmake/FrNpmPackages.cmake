# Packages fetched from the npm registry at configure time, each pinned to
# one exact version and to the SHA-512 of its tarball (the digest npm's
# "integrity" field gives in base64; here in hex, as file(SHA512) writes it).
#
#   fr_fetch_npm_packages(DESTINATION <dir> RESULT <var>
#                         PACKAGES <name>@<version>=<sha512 hex> ...)
#
# Fetches the tarballs with `npm pack` (the npm cache first, so a build
# folder made again needs no network), checks each one's SHA-512 before
# anything is unpacked, and unpacks the package into <dir>/<name> ("/" in a
# scoped name becomes "-", the leading "@" goes). A tarball whose digest
# differs is refused with a warning and unpacks nothing. <var> is TRUE when
# every package was unpacked. Without npm or the registry nothing is
# fetched and the callers build without the packages, as before.
function(fr_fetch_npm_packages)
  cmake_parse_arguments(ARG "" "DESTINATION;RESULT" "PACKAGES" ${ARGN})
  set(${ARG_RESULT} FALSE PARENT_SCOPE)
  find_program(FR_NPM npm)
  if(NOT FR_NPM)
    return()
  endif()
  set(_specs)
  set(_names)
  set(_versions)
  set(_hashes)
  foreach(_entry ${ARG_PACKAGES})
    if(NOT _entry MATCHES "^(@?[^@=]+)@([0-9][0-9A-Za-z.+-]*)=([0-9a-f]+)$")
      message(FATAL_ERROR "fr_fetch_npm_packages: not name@version=sha512: ${_entry}")
    endif()
    list(APPEND _specs "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
    list(APPEND _names "${CMAKE_MATCH_1}")
    list(APPEND _versions "${CMAKE_MATCH_2}")
    list(APPEND _hashes "${CMAKE_MATCH_3}")
  endforeach()

  string(MD5 _key "${ARG_DESTINATION}")
  set(_download ${CMAKE_CURRENT_BINARY_DIR}/npm-download-${_key})
  file(REMOVE_RECURSE ${_download})
  file(MAKE_DIRECTORY ${_download})
  execute_process(
    COMMAND ${FR_NPM} pack ${_specs} --silent --prefer-offline --fetch-retries=1
            --fetch-timeout=20000
    WORKING_DIRECTORY ${_download}
    TIMEOUT 120
    RESULT_VARIABLE _npm_result
    OUTPUT_QUIET
    ERROR_QUIET)
  set(_all TRUE)
  list(LENGTH _names _count)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    list(GET _names ${_i} _name)
    list(GET _versions ${_i} _version)
    list(GET _hashes ${_i} _hash)
    string(REGEX REPLACE "^@" "" _folder "${_name}")
    string(REPLACE "/" "-" _folder "${_folder}")
    set(_tarball ${_download}/${_folder}-${_version}.tgz)
    if(NOT _npm_result EQUAL 0 OR NOT EXISTS ${_tarball})
      set(_all FALSE)
      continue()
    endif()
    file(SHA512 ${_tarball} _actual)
    if(NOT _actual STREQUAL _hash)
      message(WARNING "npm package ${_name}@${_version} refused: its SHA-512 is ${_actual}, "
                      "not the pinned ${_hash}")
      set(_all FALSE)
      continue()
    endif()
    file(ARCHIVE_EXTRACT INPUT ${_tarball} DESTINATION ${_download}/${_folder})
    file(REMOVE_RECURSE ${ARG_DESTINATION}/${_folder})
    file(MAKE_DIRECTORY ${ARG_DESTINATION})
    file(RENAME ${_download}/${_folder}/package ${ARG_DESTINATION}/${_folder})
  endforeach()
  file(REMOVE_RECURSE ${_download})
  set(${ARG_RESULT} ${_all} PARENT_SCOPE)
endfunction()
