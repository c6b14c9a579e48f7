// The run-length pixel source: Targa run-length pixel data, one pixel value at a time or a
// row at a time, from bytes in memory.
//
// Packets follow one another without gaps and may run on from one row into the next:
//   header byte, bit 7 set:   run of (h & 0x7F) + 1 pixels, then one value of psize bytes
//   header byte, bit 7 clear: raw packet of h + 1 pixels, then h + 1 values
// When the data ends the source goes on as if every further header were 0xFF with no value
// after it, so the last value delivered repeats; a value cut short by the end replaces only
// its first bytes.
#pragma once

#include "targa/byte_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace kafto::targa {

class RunLengthSource {
  public:
    // psize is 1 to 4. pixelbuf is the current value, kept by the caller from one image to
    // the next: until the first value of an image is read it holds the last value of the
    // image before.
    RunLengthSource(std::span<const std::uint8_t> data, int psize,
                    std::array<std::uint8_t, 4>& pixelbuf)
        : in_(data), psize_(psize), pixelbuf_(pixelbuf) {}

    // Leaves the next pixel's value in pixelbuf, its first psize bytes in file order.
    void cgetpixel();

    // Decodes the next row.size() / psize pixels into row, psize bytes each, exactly as that
    // many calls of cgetpixel would, but a whole packet at a time where the data allows.
    void read_row(std::span<std::uint8_t> row);

    std::size_t position() const { return in_.position(); }

    // How many leading bytes of pixelbuf this source has written so far (0 to psize): all
    // psize once a whole value was read. Only a value the end of the data cuts short writes
    // fewer, and nothing is read after it.
    int written() const { return written_; }
    // True when some pixel was delivered with bytes of pixelbuf this source never wrote,
    // that is with bytes of the value pixelbuf held before: the data ended before the first
    // whole value.
    bool used_carried() const { return used_carried_; }

  private:
    template <std::size_t size> void read_row_of(std::uint8_t* out, std::size_t pixels);

    void read_value() {
        const auto got = in_.read_some(std::span(pixelbuf_).first(psize_));
        written_ = std::max(written_, static_cast<int>(got));
    }

    ByteView in_;
    int psize_;
    // bbcount is one more than the pixels of the current packet still to come; 0 means no
    // packet is open. btype is 1 for a run packet, 0 for a raw one.
    int bbcount_ = 0;
    int btype_ = 0;
    int written_ = 0;
    bool used_carried_ = false;
    std::array<std::uint8_t, 4>& pixelbuf_;
};

} // namespace kafto::targa
