// SPDX-License-Identifier: MIT
// The window player over SDL2: a thin layer that turns keys and the clock into calls on
// Playback and shows RecordDecoder's pictures.
#include "kafto-view/sdl_library.h"
#include "kafto-view/view.h"
#include "kafto-view/window.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kafto::view {

namespace {

Nanoseconds now() {
    return std::chrono::duration_cast<Nanoseconds>(Clock::now().time_since_epoch());
}

// What SDL gives out, handed back in reverse order of taking.
struct Screen {
    const SdlFunctions& sdl;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;

    ~Screen() {
        if (texture) sdl.destroy_texture(texture);
        if (renderer) sdl.destroy_renderer(renderer);
        if (window) sdl.destroy_window(window);
        sdl.quit();
    }
};

// SDL falls back to a driver that draws into memory when it cannot reach the display; playing
// there shows nobody anything and ends as if all went well. Only a user who names such a
// driver in SDL_VIDEODRIVER gets it.
bool shows_nothing(const char* driver) {
    const std::string name = driver ? driver : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return (name == "offscreen" || name == "dummy") && !(asked && name == asked);
}

std::string unreachable_display() {
    std::string named;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + value;
    }
    return "no display answered (" + named + ")";
}

bool open_screen(Screen& screen, const std::string& title, std::string& problem) {
    const SdlFunctions& sdl = screen.sdl;
    if (sdl.init(SDL_INIT_VIDEO) != 0) {
        problem = sdl.get_error();
        return false;
    }
    if (shows_nothing(sdl.get_current_video_driver())) {
        problem = unreachable_display();
        return false;
    }
    int scale = 1;
    SDL_Rect usable;
    if (sdl.get_display_usable_bounds(0, &usable) == 0) scale = window_scale(usable.w, usable.h);
    screen.window = sdl.create_window(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      frame_width * scale, frame_height * scale,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (screen.window) screen.renderer = sdl.create_renderer(screen.window, -1, 0);
    // Whole-step scaling from a texture that is never smoothed.
    sdl.set_hint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (screen.renderer) {
        screen.texture = sdl.create_texture(screen.renderer, SDL_PIXELFORMAT_RGB24,
                                            SDL_TEXTUREACCESS_STREAMING, frame_width, frame_height);
    }
    if (!screen.texture) {
        problem = sdl.get_error();
        return false;
    }
    sdl.set_texture_scale_mode(screen.texture, SDL_ScaleModeNearest);
    return true;
}

void draw(Screen& screen) {
    const SdlFunctions& sdl = screen.sdl;
    int width = 0;
    int height = 0;
    sdl.get_renderer_output_size(screen.renderer, &width, &height);
    const Placement place = picture_placement(width, height);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    sdl.set_render_draw_color(screen.renderer, 0, 0, 0, 255);
    sdl.render_clear(screen.renderer);
    sdl.render_copy(screen.renderer, screen.texture, nullptr, &target);
    sdl.render_present(screen.renderer);
}

// The player's state between events: what is on the screen and what stopped it.
struct Session {
    RecordDecoder& decoder;
    const WindowRequest& request;
    Playback playback;
    const std::string& prefix;
    std::ostream& err;
    std::string fault; // the message, once a fault is met
    std::size_t shown = SIZE_MAX;
    std::string title;
    std::vector<std::uint8_t> rgb;
};

// Brings the decoder to the playback's record, stopping the playback at a fault it meets.
void follow(Session& session) {
    const bool reached = session.decoder.go_to(session.playback.current());
    if (session.decoder.fault() && session.fault.empty()) {
        session.fault = decoder::describe(session.decoder.error());
        session.err << session.prefix << session.fault << '\n';
        session.err.flush();
        session.playback.stop_at_fault(session.decoder.good_records());
        if (!reached) session.decoder.go_to(session.playback.current());
    }
}

// A file whose first record cannot be decoded has no picture to show: the window stays
// black and its title gives the message without a frame number, as the page does.
void show(Session& session, Screen& screen, bool redraw) {
    follow(session);
    const std::size_t record = session.playback.current();
    const bool no_picture = session.decoder.good_records() == 0;
    if (record != session.shown) {
        if (no_picture) {
            session.rgb.assign(frame_pixels * 3, 0);
        } else {
            to_rgb(session.decoder.picture(), session.rgb);
        }
        screen.sdl.update_texture(screen.texture, nullptr, session.rgb.data(), frame_width * 3);
        session.shown = record;
        redraw = true;
    }
    const std::string title =
        no_picture ? session.request.file_name + "  " + session.fault
                   : window_title(session.request.file_name, session.playback, session.fault);
    if (title != session.title) {
        screen.sdl.set_window_title(screen.window, title.c_str());
        session.title = title;
    }
    if (redraw) draw(screen);
}

// Returns false when the key ends the player.
bool take_key(Session& session, Screen& screen, SDL_Keycode key) {
    Playback& playback = session.playback;
    switch (key) {
    case SDLK_q:
    case SDLK_ESCAPE:
        return false;
    case SDLK_SPACE:
        playback.toggle_pause(now());
        break;
    case SDLK_RIGHT:
        playback.step_forward();
        break;
    case SDLK_LEFT:
        playback.step_back();
        break;
    case SDLK_HOME:
        playback.go_to_first(now());
        break;
    case SDLK_END:
        playback.go_to_last(now());
        break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
        playback.faster(now());
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        playback.slower(now());
        break;
    case SDLK_f: {
        const bool full =
            screen.sdl.get_window_flags(screen.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        screen.sdl.set_window_fullscreen(screen.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        break;
    }
    default:
        break;
    }
    return true;
}

// Returns false when the event ends the player.
bool take_event(Session& session, Screen& screen, const SDL_Event& event, bool& redraw) {
    if (event.type == SDL_QUIT) return false;
    if (event.type == SDL_KEYDOWN) return take_key(session, screen, event.key.keysym.sym);
    if (event.type == SDL_WINDOWEVENT) redraw = true;
    return true;
}

// How long to wait for an event: until the next frame is due, or a while when none is.
int wait_milliseconds(const Playback& playback) {
    const auto due = playback.next_due();
    if (!due) return 250;
    const auto left = *due - now();
    if (left <= Nanoseconds(0)) return 0;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(milliseconds, 250));
}

} // namespace

bool window_player_built() {
    return true;
}

int play_in_window(RecordDecoder& decoder, const WindowRequest& request, const std::string& prefix,
                   std::ostream& err) {
    Session session{decoder, request, Playback(request.settings, now()), prefix, err, {}, SIZE_MAX,
                    {},      {}};
    const SdlLibrary& library = sdl_library();
    if (!library.loaded) {
        err << "kafto-view: cannot open a window: " << library.failure
            << "; look with --html OUT, --png DIR or --raw instead\n";
        return 1;
    }
    Screen screen{library.functions};
    std::string problem;
    if (!open_screen(screen, request.file_name, problem)) {
        err << "kafto-view: cannot open a window: " << problem
            << "; look with --html OUT, --png DIR or --raw instead\n";
        return 1;
    }
    show(session, screen, true);
    for (;;) {
        if (session.playback.finished()) break;
        bool redraw = false;
        SDL_Event event;
        bool more = screen.sdl.wait_event_timeout(&event, wait_milliseconds(session.playback)) == 1;
        bool open = true;
        while (more && open) {
            open = take_event(session, screen, event, redraw);
            more = screen.sdl.poll_event(&event) == 1;
        }
        if (!open) break;
        session.playback.update(now());
        show(session, screen, redraw);
    }
    return session.fault.empty() ? 0 : 1;
}

} // namespace kafto::view
