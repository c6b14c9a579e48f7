// SPDX-License-Identifier: MIT
#include "images/fit/swscale_library.h"

#include "common/loaded_library.h"

namespace kafto::fit {

namespace {

// The build sets both: the sonames of the libraries the headers came with.
constexpr const char* avutil_name = KAFTO_AVUTIL_SONAME;
constexpr const char* swscale_name = KAFTO_SWSCALE_SONAME;

bool take_functions(SwscaleFunctions& f, std::string& failure) {
    void* const avutil = open_library(avutil_name, failure);
    if (!avutil) return false;
    void* const swscale = open_library(swscale_name, failure);
    if (!swscale) return false;
    return take_function(avutil, avutil_name, "av_log_set_level", f.log_set_level, failure) &&
           take_function(swscale, swscale_name, "sws_getContext", f.get_context, failure) &&
           take_function(swscale, swscale_name, "sws_scale", f.scale, failure) &&
           take_function(swscale, swscale_name, "sws_freeContext", f.free_context, failure);
}

SwscaleLibrary open_libraries() {
    SwscaleLibrary library;
    std::string failure;
    if (!take_functions(library.functions, failure)) {
        library.functions = {};
        library.failure = "can't scale it: " + failure;
        return library;
    }
    // libswscale reports on the process's log what the run's own messages already say (a
    // context it could not make) or what only its developers need (deprecated formats).
    library.functions.log_set_level(AV_LOG_QUIET);
    library.loaded = true;
    return library;
}

} // namespace

const SwscaleLibrary& swscale_library() {
    // Made once, by the first thread to get here; the others wait for it.
    static const SwscaleLibrary library = open_libraries();
    return library;
}

} // namespace kafto::fit
