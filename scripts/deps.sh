# SPDX-License-Identifier: MIT
# Sourced by the other scripts: installs missing Debian packages, with sudo when not root.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    if [ -z "${KAFTO_APT_UPDATED:-}" ]; then
        "${sudo[@]}" apt-get update -qq
        export KAFTO_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# What building and running kafto and kafto-view needs (the demo installs only these):
# libspng and libturbojpeg for kafto's PNG and JPEG readers, libdeflate for the PNG reader's
# 8-bit RGB and RGBA files, libswscale for /fit's scaling, libsdl2 for kafto-view --play's
# window.
build_packages=(cmake ninja-build g++ libpng-dev libspng-dev libdeflate-dev libturbojpeg0-dev
    libswscale-dev libsdl2-dev pkg-config)
# The tests: GoogleTest (its CMake files want gmock too), mandoc for the manual pages'
# linter; dpkg-dev and file for building the Debian package, lintian and devscripts'
# hardening-check for checking it.
test_packages=(libgtest-dev libgmock-dev mandoc dpkg-dev file lintian devscripts)
# The player page's tests: node runs them, the browser test in Chromium's headless shell
# (its playwright-core comes from npm, which scripts/test.sh installs where node lacks it).
test_packages+=(nodejs chromium-headless-shell)
# The window player's test: a virtual X screen, keys sent to the window, screenshots.
test_packages+=(xvfb xdotool imagemagick)
# The tests that watch the output file's sync calls run kafto under strace.
test_packages+=(strace)
# The tests that run the README's viewing and frame-making one-liners.
test_packages+=(ffmpeg)
