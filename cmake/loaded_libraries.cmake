# SPDX-License-Identifier: MIT
# Libraries that only some runs need are opened at run time (common/loaded_library.h) rather
# than linked: libswscale and libavutil by kafto for /fit, SDL2 by kafto-view for --play.
# Every other run would otherwise pay for loading and binding them and all they need. The
# build takes their headers from the -dev packages and the exact names (sonames) of the
# libraries those packages link against: the program opens them by these names, and the
# Debian package depends on the packages that hold them (cmake/packaging.cmake).

# KAFTO_<prefix>_SONAME: the soname recorded in the library the linker would take for
# -l<name> from `folders`; the library is added to the global property KAFTO_LOADED_LIBRARIES.
function(kafto_loaded_library prefix name folders)
    find_library(library NAMES ${name} HINTS ${folders} NO_CACHE REQUIRED)
    if(NOT CMAKE_OBJDUMP)
        message(FATAL_ERROR "objdump (binutils) is needed to read the soname of ${library}")
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers
                    COMMAND_ERROR_IS_FATAL ANY)
    if(NOT headers MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\n]+)")
        message(FATAL_ERROR "${library} names no soname")
    endif()
    get_filename_component(folder ${library} DIRECTORY)
    set(KAFTO_${prefix}_SONAME ${CMAKE_MATCH_1} PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY KAFTO_LOADED_LIBRARIES ${folder}/${CMAKE_MATCH_1})
endfunction()

# libswscale and libavutil for /fit (images/fit/swscale_library.h): the headers alone, for
# the types and prototypes of the functions taken from them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SWSCALE REQUIRED libswscale)
pkg_check_modules(AVUTIL REQUIRED libavutil)
kafto_loaded_library(SWSCALE swscale "${SWSCALE_LIBRARY_DIRS}")
kafto_loaded_library(AVUTIL avutil "${AVUTIL_LIBRARY_DIRS}")
message(STATUS "/fit opens ${KAFTO_SWSCALE_SONAME} and ${KAFTO_AVUTIL_SONAME} at run time")
add_library(kafto_swscale_headers INTERFACE)
target_include_directories(kafto_swscale_headers INTERFACE ${SWSCALE_INCLUDE_DIRS}
                           ${AVUTIL_INCLUDE_DIRS})
target_compile_options(kafto_swscale_headers INTERFACE ${SWSCALE_CFLAGS_OTHER}
                       ${AVUTIL_CFLAGS_OTHER})
