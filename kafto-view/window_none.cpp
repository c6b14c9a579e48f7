// SPDX-License-Identifier: MIT
// The window player of a kafto-view built without SDL2.
#include "kafto-view/window.h"

namespace kafto::view {

bool window_player_built() {
    return false;
}

int play_in_window(RecordDecoder&, const WindowRequest&, const std::string&, std::ostream& err) {
    err << "kafto-view: --play is not available: this kafto-view was built without SDL2; "
           "look with --html OUT, --png DIR or --raw instead\n";
    return 1;
}

} // namespace kafto::view
