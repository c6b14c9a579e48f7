// SPDX-License-Identifier: MIT
// A read cursor over bytes in memory. Every read is checked against the end; a read that
// finds fewer bytes than it wants gets what is there, and the cursor never passes the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::targa {

class ByteView {
  public:
    explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // False at the end, leaving out alone.
    bool read_u8(std::uint8_t& out) {
        if (pos_ == bytes_.size()) return false;
        out = bytes_[pos_++];
        return true;
    }

    // Little-endian; only for the header, whose 18 bytes are checked to be there first.
    std::uint16_t u16() {
        std::uint8_t lo = 0;
        std::uint8_t hi = 0;
        read_u8(lo);
        read_u8(hi);
        return static_cast<std::uint16_t>(lo | hi << 8);
    }
    std::uint8_t u8() {
        std::uint8_t b = 0;
        read_u8(b);
        return b;
    }

    // The next n bytes, or as many as there are, and moves past them.
    std::span<const std::uint8_t> take(std::uint64_t n) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
        const auto part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }

    // Copies as many of the next out.size() bytes as there are to the front of out; returns
    // how many that was. The rest of out is left as it was.
    std::size_t read_some(std::span<std::uint8_t> out) {
        const auto part = take(out.size());
        std::copy(part.begin(), part.end(), out.begin());
        return part.size();
    }

    void skip(std::uint64_t n) { take(n); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

} // namespace kafto::targa
