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

template <std::size_t size>
void RunLengthSource::read_row_of(std::uint8_t* out, std::size_t pixels) {
    std::size_t i = 0;
    while (i < pixels) {
        // The rest of an open packet goes in one step.
        if (bbcount_ > 1) {
            const std::size_t count = std::min<std::size_t>(bbcount_ - 1, pixels - i);
            if (btype_ == 1) {
                for (std::size_t k = 0; k < count; ++k)
                    std::memcpy(out + (i + k) * size, pixelbuf_.data(), size);
                bbcount_ -= static_cast<int>(count);
                i += count;
                continue;
            }
            if (in_.remaining() >= count * size) {
                const auto values = in_.take(count * size);
                std::memcpy(out + i * size, values.data(), values.size());
                std::memcpy(pixelbuf_.data(), values.data() + values.size() - size, size);
                written_ = psize_;
                bbcount_ -= static_cast<int>(count);
                i += count;
                continue;
            }
        } else if (in_.remaining() > size) {
            // A new packet whose header and first value are all there: opened with none of
            // its pixels delivered yet, which is one more than cgetpixel leaves after the first.
            const std::uint8_t h = in_.take(1)[0];
            bbcount_ = (h & 0x7F) + 2;
            btype_ = h >> 7;
            if (btype_ == 1) {
                std::memcpy(pixelbuf_.data(), in_.take(size).data(), size);
                written_ = psize_;
            }
            continue;
        }
        // What the data cuts short goes pixel by pixel.
        cgetpixel();
        std::memcpy(out + i * size, pixelbuf_.data(), size);
        ++i;
    }
}

void RunLengthSource::read_row(std::span<std::uint8_t> row) {
    const std::size_t pixels = row.size() / static_cast<std::size_t>(psize_);
    switch (psize_) {
    case 1:
        return read_row_of<1>(row.data(), pixels);
    case 2:
        return read_row_of<2>(row.data(), pixels);
    case 3:
        return read_row_of<3>(row.data(), pixels);
    default:
        return read_row_of<4>(row.data(), pixels);
    }
}

} // namespace kafto::targa
