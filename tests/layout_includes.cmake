# SPDX-License-Identifier: MIT
# Which folder may include which: the layout's rules, checked on every quoted include of every
# C++ source. Neither program includes the other; no library includes a program. Run as
#   cmake -DSOURCE_DIR=<source tree> -P tests/layout_includes.cmake
cmake_policy(VERSION 3.20)
set(allowed_common common)
set(allowed_format common format)
set(allowed_system common system)
set(allowed_images common images)
set(allowed_encoder common format encoder)
set(allowed_decoder common format system decoder)
# The format's numbers and records (format/format.h, format/records.h) are open to both
# programs as well.
set(allowed_kafto common format system images encoder kafto)
set(allowed_kafto-view common format system decoder kafto-view)
set(free_folders tests bench fuzz examples)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(faults "")
foreach(source ${sources})
    string(REGEX MATCH "^[^/]+" folder "${source}")
    if(source MATCHES "^build" OR NOT source MATCHES "/" OR folder IN_LIST free_folders)
        continue()
    endif()
    if(NOT DEFINED allowed_${folder})
        string(APPEND faults "\n  ${source}: the folder ${folder}/ has no rule here")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^/\"]+)/.*" "\\1" used "${line}")
        if(NOT used IN_LIST allowed_${folder})
            string(APPEND faults "\n  ${source}: includes ${used}/, which ${folder}/ may not use")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "includes across the layout's rules:${faults}")
endif()
