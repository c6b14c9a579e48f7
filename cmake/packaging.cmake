# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in a Release build gives kafto_<version>_<arch>.deb with
# both programs (stripped), the manual pages and the docs. Its run-time dependencies are
# computed by dpkg-shlibdeps (from dpkg-dev) from the libraries the programs link, so a
# library linked later is picked up without a change here; the libraries the programs open
# at run time (cmake/loaded_libraries.cmake), which dpkg-shlibdeps cannot see, are added
# below. A packager's build needs no GoogleTest: -DKAFTO_TESTS=OFF builds the programs only.

# The version is written once, in common/version.h.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/version.h version_line REGEX "version = \"")
string(REGEX MATCH "\"([^\"]+)\"" version_match "${version_line}")
set(KAFTO_VERSION ${CMAKE_MATCH_1})

# Whoever builds the package for a distribution names themselves here
# (-DKAFTO_PACKAGE_CONTACT="Name <address>"); the default is a form lintian accepts.
set(KAFTO_PACKAGE_CONTACT "kafto authors <kafto@example.org>"
    CACHE STRING "The Maintainer field of the Debian package, and its changelog's signer")

# /usr/share/doc/kafto/copyright in Debian's machine-readable format, the licence text from
# LICENSE, and changelog.gz from CHANGELOG.md, as lintian asks of every package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" heading "${licence}")
if(NOT heading)
    message(FATAL_ERROR "LICENSE does not begin with \"MIT License\" and its copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(LENGTH "${heading}" heading_length)
string(SUBSTRING "${licence}" ${heading_length} -1 licence)
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
set(copyright ${PROJECT_BINARY_DIR}/debian/copyright)
set(copyright_text
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kafto
Comment: kafto has the GCC C++ runtime library linked in, whose licence (GPL-3+ with
 the GCC Runtime Library Exception 3.1) allows that under any terms.

Files: *
Copyright: ${holders}
License: Expat
${licence}
")
file(CONFIGURE OUTPUT ${copyright} CONTENT "${copyright_text}" @ONLY)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DVERSION=${KAFTO_VERSION} -DMAINTAINER=${KAFTO_PACKAGE_CONTACT}
            -DOUTPUT=${changelog} -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
    COMMENT "Making the package's changelog from CHANGELOG.md" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${copyright} ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped install (cpack strips, as does cmake --install --strip) also drops the sections
# that name the compiler, which strip keeps and Debian's own packaging tools remove.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program kafto kafto-view)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kafto)
set(CPACK_PACKAGE_VERSION ${KAFTO_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAFTO_PACKAGE_CONTACT})
# The synopsis within lintian's 80 columns, the description's lines within them too (cpack
# puts a space before each).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "15-bit colour 640 x 480 animations from Targa, PNG or JPEG images")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "kafto turns a numbered series of Targa, PNG or JPEG images into one animation\n"
    "file of 640 x 480 frames in 15-bit colour, the first frame run-length coded\n"
    "and every later frame coded as the difference to the one before.\n"
    "\n"
    "kafto-view checks such a file, shows its structure, exports its frames as PNG\n"
    "files or raw pictures for ffmpeg, plays it in a window and writes a web page\n"
    "that plays it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The dependency dpkg-shlibdeps would give for a program linked with the library at `path`:
# the shlibs entry of the package that holds it ("libswscale6 (>= 7:5.1.9)"), or the bare
# package name where the package has none. Empty, with a notice, without dpkg.
function(kafto_package_dependency path variable)
    set(${variable} "" PARENT_SCOPE)
    find_program(KAFTO_DPKG_QUERY dpkg-query)
    if(NOT KAFTO_DPKG_QUERY)
        message(NOTICE "dpkg-query not found: the package will not depend on ${path}")
        return()
    endif()
    file(REAL_PATH ${path} file)
    execute_process(COMMAND ${KAFTO_DPKG_QUERY} --search ${file} OUTPUT_VARIABLE owner
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
        message(NOTICE "no package holds ${file}: the package will not depend on it")
        return()
    endif()
    set(package ${CMAKE_MATCH_1})
    set(dependency ${package})
    execute_process(COMMAND ${KAFTO_DPKG_QUERY} --control-path ${CMAKE_MATCH_1}${CMAKE_MATCH_2}
                    shlibs OUTPUT_VARIABLE shlibs_file OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    # A shlibs line is "<library> <version> <dependency>", for the soname <library>.so.<version>.
    get_filename_component(soname ${path} NAME)
    if(shlibs_file AND EXISTS "${shlibs_file}"
       AND soname MATCHES "^(.+)\\.so\\.([^.]+)$")
        file(STRINGS ${shlibs_file} entries REGEX "^${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
        if(entries)
            list(GET entries 0 entry)
            string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" entry "${entry}")
            set(dependency "${CMAKE_MATCH_1}")
        endif()
    endif()
    set(${variable} "${dependency}" PARENT_SCOPE)
endfunction()

set(runtime_dependencies "")
get_property(loaded_libraries GLOBAL PROPERTY KAFTO_LOADED_LIBRARIES)
foreach(library ${loaded_libraries})
    kafto_package_dependency(${library} dependency)
    if(dependency)
        list(APPEND runtime_dependencies "${dependency}")
    endif()
endforeach()
list(JOIN runtime_dependencies ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)

# The source archive (cpack --config CPackSourceConfig.cmake): what git tracks, without
# build trees, the browser test's installed modules or files a run leaves in the top folder.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kafto-${KAFTO_VERSION})
set(top "^${PROJECT_SOURCE_DIR}/")
# Each pattern is a regular expression, escaped twice: CPack reads its configuration file again.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git$" "/\\\\.git/" "${top}build[^/]*/" "/node_modules/"
    "${top}[^/]*\\\\.(FLI|fli)$" "${top}frames/" "${top}walk\\\\.(mp4|gif|html)$" "~$"
    "\\\\.swp$")
include(CPack)
