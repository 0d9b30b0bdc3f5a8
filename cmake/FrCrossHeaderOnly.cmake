# Header-only libraries of the build machine, offered to the cross build.
#
# Debian has no mingw-w64 package of nlohmann/json, and the build machine's
# own CMake package would put /usr/include (and with it the build machine's
# C library headers) on the target compiler's search path. Instead the
# headers are offered through a folder of the build tree that holds nothing
# else, behind a small package file of the same name.

find_path(FR_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FR_HOST_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found on the build machine (nlohmann-json3-dev)")
endif()

set(fr_cross_dir ${CMAKE_BINARY_DIR}/cross-header-only)
file(MAKE_DIRECTORY ${fr_cross_dir}/include ${fr_cross_dir}/nlohmann_json)
if(NOT EXISTS ${fr_cross_dir}/include/nlohmann)
  file(CREATE_LINK ${FR_HOST_NLOHMANN_INCLUDE}/nlohmann ${fr_cross_dir}/include/nlohmann SYMBOLIC)
endif()
file(WRITE ${fr_cross_dir}/nlohmann_json/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${fr_cross_dir}/include\")
endif()
")
# The version rule of the installed package (header-only: any architecture).
# 3.11 keeps the version macros in detail/abi_macros.hpp, older ones in json.hpp.
set(fr_json_version_file ${FR_HOST_NLOHMANN_INCLUDE}/nlohmann/detail/abi_macros.hpp)
if(NOT EXISTS ${fr_json_version_file})
  set(fr_json_version_file ${FR_HOST_NLOHMANN_INCLUDE}/nlohmann/json.hpp)
endif()
file(READ ${fr_json_version_file} fr_json_hpp)
string(REGEX MATCH "NLOHMANN_JSON_VERSION_MAJOR ([0-9]+)" _ "${fr_json_hpp}")
set(fr_json_major ${CMAKE_MATCH_1})
string(REGEX MATCH "NLOHMANN_JSON_VERSION_MINOR ([0-9]+)" _ "${fr_json_hpp}")
set(fr_json_minor ${CMAKE_MATCH_1})
string(REGEX MATCH "NLOHMANN_JSON_VERSION_PATCH ([0-9]+)" _ "${fr_json_hpp}")
set(fr_json_version ${fr_json_major}.${fr_json_minor}.${CMAKE_MATCH_1})
file(WRITE ${fr_cross_dir}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
"set(PACKAGE_VERSION ${fr_json_version})
if(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION OR
   NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL \"${fr_json_major}\")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
set(nlohmann_json_DIR ${fr_cross_dir}/nlohmann_json CACHE PATH
  "nlohmann_json for the cross build (cmake/FrCrossHeaderOnly.cmake)" FORCE)
