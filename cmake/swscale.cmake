# SPDX-License-Identifier: MIT
# libswscale and libavutil, which /fit opens at run time (images/fit/swscale_library.h)
# rather than linking them: every run would otherwise pay for loading them and what libavutil
# needs. The build takes their headers from the -dev packages and the exact names (sonames)
# of the libraries those packages link against, which the program opens by and the Debian
# package depends on (cmake/packaging.cmake).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SWSCALE REQUIRED libswscale)
pkg_check_modules(AVUTIL REQUIRED libavutil)

# The library a -l flag of the module names, and the soname recorded in it.
function(kafto_runtime_library module name)
    find_library(library NAMES ${name} HINTS ${${module}_LIBRARY_DIRS} NO_CACHE REQUIRED)
    if(NOT CMAKE_OBJDUMP)
        message(FATAL_ERROR "objdump (binutils) is needed to read the soname of ${library}")
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers
                    COMMAND_ERROR_IS_FATAL ANY)
    if(NOT headers MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\n]+)")
        message(FATAL_ERROR "${library} names no soname")
    endif()
    get_filename_component(folder ${library} DIRECTORY)
    set(KAFTO_${module}_SONAME ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(KAFTO_${module}_LIBRARY ${folder}/${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

kafto_runtime_library(SWSCALE swscale)
kafto_runtime_library(AVUTIL avutil)
message(STATUS "/fit opens ${KAFTO_SWSCALE_SONAME} and ${KAFTO_AVUTIL_SONAME} at run time")

# The headers alone, for the types and prototypes of the functions taken from them.
add_library(kafto_swscale_headers INTERFACE)
target_include_directories(kafto_swscale_headers INTERFACE ${SWSCALE_INCLUDE_DIRS}
                           ${AVUTIL_INCLUDE_DIRS})
target_compile_options(kafto_swscale_headers INTERFACE ${SWSCALE_CFLAGS_OTHER}
                       ${AVUTIL_CFLAGS_OTHER})
