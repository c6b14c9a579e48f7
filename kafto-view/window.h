// SPDX-License-Identifier: MIT
// kafto-view --play: plays an animation file in a window. The window, the keys and the
// clock are SDL's; which record comes when is Playback's, and the pictures RecordDecoder's.
#pragma once

#include "decoder/decoder.h"
#include "kafto-view/playback.h"

#include <ostream>
#include <string>

namespace kafto::view {

struct WindowRequest {
    std::string file_name; // for the title
    PlaybackSettings settings;
};

// Whether this kafto-view was built with a window player.
bool window_player_built();

// Plays the file in decoder (opened, its header read) until the window closes or, playing
// once, the ring frame has had its time. A fault goes to err as prefix + its description,
// once. Returns the exit status: 1 after a fault or when no window could be opened.
int play_in_window(RecordDecoder& decoder, const WindowRequest& request, const std::string& prefix,
                   std::ostream& err);

} // namespace kafto::view
