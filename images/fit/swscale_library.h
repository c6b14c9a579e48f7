// SPDX-License-Identifier: MIT
// libswscale and libavutil, opened the first time a picture is scaled rather than linked:
// a run without /fit never loads them, nor the libraries libavutil needs, whose loading and
// binding at start took most of a short run's start-up. The few functions the scaler calls
// keep the types the libraries' own headers give them, so that the compiler checks every call.
#pragma once

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace kafto::fit {

struct SwscaleFunctions {
    decltype(&sws_getContext) get_context = nullptr;
    decltype(&sws_scale) scale = nullptr;
    decltype(&sws_freeContext) free_context = nullptr;
    decltype(&av_log_set_level) log_set_level = nullptr;
};

// The outcome of opening the libraries: every function set, or why not, as "can't scale it:
// can't load libswscale.so.6 (" the dynamic loader's reason ")".
struct SwscaleLibrary {
    bool loaded = false;
    SwscaleFunctions functions;
    std::string failure;
};

// Opens the libraries by the exact names (sonames) the build found, once for the process,
// their log silenced; every later call, from any thread, gets the same result. They stay
// open until the process ends.
const SwscaleLibrary& swscale_library();

} // namespace kafto::fit
