#include "targa/runlength.h"

#include <algorithm>
#include <cstring>

namespace kafto::targa {

void RunLengthSource::cgetpixel() {
    --bbcount_;
    if (bbcount_ <= 0) {
        // A header the data cannot supply acts as a run of 128 whose value is missing too.
        std::uint8_t h = 0xFF;
        in_.read_u8(h);
        if ((h & 0x80) != 0) {
            bbcount_ = (h & 0x7F) + 1;
            btype_ = 1;
            read_value();
            if (written_ < psize_) used_carried_ = true;
            return;
        }
        bbcount_ = h + 1;
        btype_ = 0;
    }
    if (btype_ == 0) read_value();
    if (written_ < psize_) used_carried_ = true;
}

namespace {

// Stores the pixels as they are in the file, size bytes each.
template <std::size_t size> struct ByteSink {
    std::uint8_t* out;

    void repeat(std::size_t at, std::size_t count, const std::uint8_t* value) const {
        for (std::size_t k = 0; k < count; ++k) std::memcpy(out + (at + k) * size, value, size);
    }
    void values(std::size_t at, std::size_t count, const std::uint8_t* bytes) const {
        std::memcpy(out + at * size, bytes, count * size);
    }
};

} // namespace

void RunLengthSource::read_row(std::span<std::uint8_t> row) {
    const std::size_t pixels = row.size() / static_cast<std::size_t>(psize_);
    switch (psize_) {
    case 1:
        return read_row_of<1>(ByteSink<1>{row.data()}, pixels);
    case 2:
        return read_row_of<2>(ByteSink<2>{row.data()}, pixels);
    case 3:
        return read_row_of<3>(ByteSink<3>{row.data()}, pixels);
    default:
        return read_row_of<4>(ByteSink<4>{row.data()}, pixels);
    }
}

} // namespace kafto::targa
