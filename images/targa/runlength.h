// SPDX-License-Identifier: MIT
// The run-length pixel source: Targa run-length pixel data, one pixel value at a time or a
// row at a time, from bytes in memory.
//
// Packets follow one another without gaps and may run on from one row into the next:
//   header byte, bit 7 set:   run of (h & 0x7F) + 1 pixels, then one value of bytes_per_pixel bytes
//   header byte, bit 7 clear: raw packet of h + 1 pixels, then h + 1 values
// When the data ends the source goes on as if every further header were 0xFF with no value
// after it, so the last value delivered repeats; a value cut short by the end replaces only
// its first bytes.
#pragma once

#include "images/targa/byte_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace kafto::targa {

class RunLengthSource {
  public:
    // bytes_per_pixel is 1 to 4. pixelbuf is the current value, kept by the caller from one image
    // to the next: until the first value of an image is read it holds the last value of the image
    // before.
    RunLengthSource(std::span<const std::uint8_t> data, int bytes_per_pixel,
                    std::array<std::uint8_t, 4>& pixelbuf)
        : in_(data), bytes_per_pixel_(bytes_per_pixel), pixelbuf_(pixelbuf) {}

    // Leaves the next pixel's value in pixelbuf, its first bytes_per_pixel bytes in file order.
    void next_pixel();

    // Decodes the next `pixels` pixels, exactly as that many calls of next_pixel would, but a
    // whole packet at a time where the data allows, and hands them to sink a stretch at a
    // time, so the caller can convert them straight from the file's bytes. Pixel i of the
    // row is the first of a stretch given at index i:
    //   sink.repeat(i, count, value)  count pixels, all of the bytes_per_pixel bytes at value
    //   sink.values(i, count, bytes)  count pixels, bytes_per_pixel bytes each, from bytes on
    template <typename Sink> void read_row_to(const Sink& sink, std::size_t pixels) {
        switch (bytes_per_pixel_) {
        case 1:
            return read_row_of<1>(sink, pixels);
        case 2:
            return read_row_of<2>(sink, pixels);
        case 3:
            return read_row_of<3>(sink, pixels);
        default:
            return read_row_of<4>(sink, pixels);
        }
    }

    std::size_t position() const { return in_.position(); }

    // How many leading bytes of pixelbuf this source has written so far (0 to bytes_per_pixel): all
    // bytes_per_pixel once a whole value was read. Only a value the end of the data cuts short
    // writes fewer, and nothing is read after it.
    int written() const { return written_; }
    // True when some pixel was delivered with bytes of pixelbuf this source never wrote,
    // that is with bytes of the value pixelbuf held before: the data ended before the first
    // whole value.
    bool used_carried() const { return used_carried_; }

  private:
    template <std::size_t size, typename Sink>
    void read_row_of(const Sink& sink, std::size_t pixels);

    void read_value() {
        const auto got = in_.read_some(std::span(pixelbuf_).first(bytes_per_pixel_));
        written_ = std::max(written_, static_cast<int>(got));
    }

    ByteView in_;
    int bytes_per_pixel_;
    // One more than the pixels of the current packet still to come; 0 when no packet is open.
    int packet_countdown_ = 0;
    // A run packet repeats one value; a raw packet carries a value for each pixel.
    bool in_run_packet_ = false;
    int written_ = 0;
    bool used_carried_ = false;
    std::array<std::uint8_t, 4>& pixelbuf_;
};

template <std::size_t size, typename Sink>
void RunLengthSource::read_row_of(const Sink& sink, std::size_t pixels) {
    // The current value where it lies in the data, or null while pixelbuf holds it. It is
    // copied to pixelbuf only before a pixel-by-pixel step and at the end, which keeps the
    // loop free of byte stores that the compiler would have to assume alias everything.
    const std::uint8_t* value = nullptr;
    const auto keep_value = [&] {
        if (value != nullptr) std::memcpy(pixelbuf_.data(), value, size);
        value = nullptr;
    };
    std::size_t i = 0;
    while (i < pixels) {
        // The rest of an open packet goes in one step.
        if (packet_countdown_ > 1) {
            const std::size_t count = std::min<std::size_t>(packet_countdown_ - 1, pixels - i);
            if (in_run_packet_) {
                sink.repeat(i, count, value != nullptr ? value : pixelbuf_.data());
                packet_countdown_ -= static_cast<int>(count);
                i += count;
                continue;
            }
            if (in_.remaining() >= count * size) {
                const auto values = in_.take(count * size);
                sink.values(i, count, values.data());
                value = values.data() + values.size() - size;
                written_ = bytes_per_pixel_;
                packet_countdown_ -= static_cast<int>(count);
                i += count;
                continue;
            }
        } else if (in_.remaining() > size) {
            // A new packet whose header and first value are all there: opened with none of
            // its pixels delivered yet, which is one more than next_pixel leaves after the first.
            const std::uint8_t h = in_.take(1)[0];
            packet_countdown_ = (h & 0x7F) + 2;
            in_run_packet_ = (h & 0x80) != 0;
            if (in_run_packet_) {
                value = in_.take(size).data();
                written_ = bytes_per_pixel_;
            }
            continue;
        }
        // What the data cuts short goes pixel by pixel.
        keep_value();
        next_pixel();
        sink.repeat(i, 1, pixelbuf_.data());
        ++i;
    }
    keep_value();
}

} // namespace kafto::targa
