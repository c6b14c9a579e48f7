# SPDX-License-Identifier: MIT
# Release builds (the package's) harden every program as Debian's dpkg-buildflags asks, for
# two programs whose job is to read untrusted files: buffer checks in the C library's string
# and memory calls (_FORTIFY_SOURCE=2, which needs the optimiser a Release build runs), stack
# canaries (-fstack-protector-strong), read-only relocations bound at start (relro, now) and
# position-independent executables. Sanitizer and fuzz builds are left as they are: their
# runtimes replace the functions that fortification wraps.
option(KAFTO_HARDENING "Harden the programs in Release builds" ON)

if(KAFTO_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KAFTO_SANITIZE
   AND NOT KAFTO_FUZZ)
    # -U first: a compiler that defines its own level would otherwise warn of a redefinition.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                        -Werror=format-security)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
