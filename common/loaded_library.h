// SPDX-License-Identifier: MIT
// A shared library opened at run time by its exact name (its soname, which the build finds),
// for a library only some runs need: the others never pay for loading and binding it. Each
// function is taken as the type of its prototype in the library's header, so that the
// compiler checks every call. A library opened here stays open until the process ends.
#pragma once

#include <dlfcn.h>

#include <string>

namespace kafto {

// Why the dynamic loader failed, as "can't load libfoo.so.1 (" its reason ")".
inline std::string load_failure(const char* soname) {
    const char* reason = dlerror();
    return std::string("can't load ") + soname + " (" +
           (reason ? reason : "the loader gives no reason") + ")";
}

// The library, or null and `failure` set.
inline void* open_library(const char* soname, std::string& failure) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) failure = load_failure(soname);
    return library;
}

// The function of that name from the library opened as `soname`, as the type of the pointer
// it goes to; false and `failure` set when the library has none.
template <typename Function>
bool take_function(void* library, const char* soname, const char* symbol, Function& function,
                   std::string& failure) {
    void* address = dlsym(library, symbol);
    if (!address) {
        failure = load_failure(soname);
        return false;
    }
    function = reinterpret_cast<Function>(address);
    return true;
}

} // namespace kafto
