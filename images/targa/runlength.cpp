// SPDX-License-Identifier: MIT
#include "images/targa/runlength.h"

namespace kafto::targa {

void RunLengthSource::next_pixel() {
    --packet_countdown_;
    if (packet_countdown_ <= 0) {
        // A header the data cannot supply acts as a run of 128 whose value is missing too.
        std::uint8_t h = 0xFF;
        in_.read_u8(h);
        if ((h & 0x80) != 0) {
            packet_countdown_ = (h & 0x7F) + 1;
            in_run_packet_ = true;
            read_value();
            if (written_ < bytes_per_pixel_) used_carried_ = true;
            return;
        }
        packet_countdown_ = h + 1;
        in_run_packet_ = false;
    }
    if (!in_run_packet_) read_value();
    if (written_ < bytes_per_pixel_) used_carried_ = true;
}

} // namespace kafto::targa
