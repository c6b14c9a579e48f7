// SPDX-License-Identifier: MIT
#include "images/fit/swscale_library.h"

#include <dlfcn.h>

namespace kafto::fit {

namespace {

// The build sets both: the sonames of the libraries the headers came with.
constexpr const char* avutil_name = KAFTO_AVUTIL_SONAME;
constexpr const char* swscale_name = KAFTO_SWSCALE_SONAME;

std::string failure_of(const char* name) {
    const char* reason = dlerror();
    return std::string("can't scale it: can't load ") + name + " (" +
           (reason ? reason : "the loader gives no reason") + ")";
}

// The function of that name from the library, as the type its prototype gives it.
template <typename Function> bool take(void* library, const char* symbol, Function& function) {
    void* address = dlsym(library, symbol);
    if (!address) return false;
    function = reinterpret_cast<Function>(address);
    return true;
}

SwscaleLibrary open_libraries() {
    SwscaleLibrary library;
    void* avutil = dlopen(avutil_name, RTLD_NOW | RTLD_LOCAL);
    if (!avutil) {
        library.failure = failure_of(avutil_name);
        return library;
    }
    void* swscale = dlopen(swscale_name, RTLD_NOW | RTLD_LOCAL);
    if (!swscale) {
        library.failure = failure_of(swscale_name);
        return library;
    }
    SwscaleFunctions& f = library.functions;
    if (!take(avutil, "av_log_set_level", f.log_set_level)) {
        library.failure = failure_of(avutil_name);
        return library;
    }
    if (!take(swscale, "sws_getContext", f.get_context) || !take(swscale, "sws_scale", f.scale) ||
        !take(swscale, "sws_freeContext", f.free_context)) {
        library.failure = failure_of(swscale_name);
        library.functions = {};
        return library;
    }
    // libswscale reports on the process's log what the run's own messages already say (a
    // context it could not make) or what only its developers need (deprecated formats).
    f.log_set_level(AV_LOG_QUIET);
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
