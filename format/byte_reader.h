// SPDX-License-Identifier: MIT
// A bounds-checked little-endian reader over some of an animation file's bytes: the view that
// the records (format/records.h) and the decoder's payloads are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::format {

// A view of some of the file's bytes that knows where they stand in the file. Every read
// checks the bytes it holds first, so nothing reads past the view. A view may hold only the
// start of a longer stretch (length): remaining() and at_end() count the whole stretch.
class ByteReader {
  public:
    ByteReader(std::span<const std::uint8_t> bytes, std::size_t base)
        : ByteReader(bytes, base, bytes.size()) {}
    ByteReader(std::span<const std::uint8_t> bytes, std::size_t base, std::size_t length)
        : bytes_(bytes), base_(base), length_(length) {}

    std::size_t offset() const { return base_ + pos_; }
    std::size_t remaining() const { return length_ - pos_; }
    bool at_end() const { return pos_ == length_; }

    bool u8(std::uint8_t& value) {
        if (held() < 1) return false;
        value = bytes_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& value) {
        if (held() < 2) return false;
        value = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (held() < 4) return false;
        value = std::uint32_t{bytes_[pos_]} | std::uint32_t{bytes_[pos_ + 1]} << 8 |
                std::uint32_t{bytes_[pos_ + 2]} << 16 | std::uint32_t{bytes_[pos_ + 3]} << 24;
        pos_ += 4;
        return true;
    }

  private:
    std::size_t held() const { return bytes_.size() - pos_; }

    std::span<const std::uint8_t> bytes_;
    std::size_t base_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

} // namespace kafto::format
