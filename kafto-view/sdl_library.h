// SPDX-License-Identifier: MIT
// SDL2, opened when --play opens its window rather than linked: every other run of
// kafto-view would otherwise pay for loading and binding SDL and the 46 libraries under it
// (display, sound, input), three quarters of what it takes to start. The functions the window
// player calls keep the types SDL's header gives them, so that the compiler checks every call.
#pragma once

#include <SDL.h>

#include <string>

namespace kafto::view {

struct SdlFunctions {
    decltype(&SDL_Init) init = nullptr;
    decltype(&SDL_Quit) quit = nullptr;
    decltype(&SDL_GetError) get_error = nullptr;
    decltype(&SDL_SetHint) set_hint = nullptr;
    decltype(&SDL_GetCurrentVideoDriver) get_current_video_driver = nullptr;
    decltype(&SDL_GetDisplayUsableBounds) get_display_usable_bounds = nullptr;
    decltype(&SDL_CreateWindow) create_window = nullptr;
    decltype(&SDL_DestroyWindow) destroy_window = nullptr;
    decltype(&SDL_SetWindowTitle) set_window_title = nullptr;
    decltype(&SDL_GetWindowFlags) get_window_flags = nullptr;
    decltype(&SDL_SetWindowFullscreen) set_window_fullscreen = nullptr;
    decltype(&SDL_CreateRenderer) create_renderer = nullptr;
    decltype(&SDL_DestroyRenderer) destroy_renderer = nullptr;
    decltype(&SDL_GetRendererOutputSize) get_renderer_output_size = nullptr;
    decltype(&SDL_SetRenderDrawColor) set_render_draw_color = nullptr;
    decltype(&SDL_RenderClear) render_clear = nullptr;
    decltype(&SDL_RenderCopy) render_copy = nullptr;
    decltype(&SDL_RenderPresent) render_present = nullptr;
    decltype(&SDL_CreateTexture) create_texture = nullptr;
    decltype(&SDL_DestroyTexture) destroy_texture = nullptr;
    decltype(&SDL_UpdateTexture) update_texture = nullptr;
    decltype(&SDL_SetTextureScaleMode) set_texture_scale_mode = nullptr;
    decltype(&SDL_WaitEventTimeout) wait_event_timeout = nullptr;
    decltype(&SDL_PollEvent) poll_event = nullptr;
};

// The outcome of opening SDL: every function set, or why not, as "can't load
// libSDL2-2.0.so.0 (" the dynamic loader's reason ")".
struct SdlLibrary {
    bool loaded = false;
    SdlFunctions functions;
    std::string failure;
};

// Opens SDL by the exact name (soname) the build found, once for the process; every later
// call gets the same result. It stays open until the process ends.
const SdlLibrary& sdl_library();

} // namespace kafto::view
