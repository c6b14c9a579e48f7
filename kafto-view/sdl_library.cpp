// SPDX-License-Identifier: MIT
#include "kafto-view/sdl_library.h"

#include "common/loaded_library.h"

namespace kafto::view {

namespace {

// The build sets it: the soname of the library SDL's header came with.
constexpr const char* sdl_name = KAFTO_SDL2_SONAME;

// Fills f one symbol at a time and returns true only when every one was found. On false, f may be
// partly filled, so open_sdl has to clear it. The handle is not passed on, and nothing here closes
// it, because the pointers in f are good only while the library stays open.
bool take_functions(SdlFunctions& f, std::string& failure) {
    void* const sdl = open_library(sdl_name, failure);
    if (!sdl) return false;
    // The auto& parameter takes each member with its own function pointer type, so one lambda
    // serves all the signatures.
    const auto take = [&](const char* symbol, auto& function) {
        return take_function(sdl, sdl_name, symbol, function, failure);
    };
    // && stops at the first symbol that fails, so no later lookup runs after it.
    return take("SDL_Init", f.init) && take("SDL_Quit", f.quit) &&
           take("SDL_GetError", f.get_error) && take("SDL_SetHint", f.set_hint) &&
           take("SDL_GetCurrentVideoDriver", f.get_current_video_driver) &&
           take("SDL_GetDisplayUsableBounds", f.get_display_usable_bounds) &&
           take("SDL_CreateWindow", f.create_window) &&
           take("SDL_DestroyWindow", f.destroy_window) &&
           take("SDL_SetWindowTitle", f.set_window_title) &&
           take("SDL_GetWindowFlags", f.get_window_flags) &&
           take("SDL_SetWindowFullscreen", f.set_window_fullscreen) &&
           take("SDL_CreateRenderer", f.create_renderer) &&
           take("SDL_DestroyRenderer", f.destroy_renderer) &&
           take("SDL_GetRendererOutputSize", f.get_renderer_output_size) &&
           take("SDL_SetRenderDrawColor", f.set_render_draw_color) &&
           take("SDL_RenderClear", f.render_clear) && take("SDL_RenderCopy", f.render_copy) &&
           take("SDL_RenderPresent", f.render_present) &&
           take("SDL_CreateTexture", f.create_texture) &&
           take("SDL_DestroyTexture", f.destroy_texture) &&
           take("SDL_UpdateTexture", f.update_texture) &&
           take("SDL_SetTextureScaleMode", f.set_texture_scale_mode) &&
           take("SDL_WaitEventTimeout", f.wait_event_timeout) &&
           take("SDL_PollEvent", f.poll_event);
}

SdlLibrary open_sdl() {
    SdlLibrary library;
    if (!take_functions(library.functions, library.failure)) {
        // Drops the pointers taken before the failure, so that loaded == false always comes with a
        // table of null pointers.
        library.functions = {};
        return library;
    }
    library.loaded = true;
    return library;
}

} // namespace

const SdlLibrary& sdl_library() {
    // C++ runs this initializer once even if threads race to the first call. A failure is kept as
    // well, so a later call does not try again.
    static const SdlLibrary library = open_sdl();
    return library;
}

} // namespace kafto::view
