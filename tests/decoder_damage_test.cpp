// SPDX-License-Identifier: MIT
// A deterministic sweep of damage over a valid file: cut short at many lengths, every bit of
// its headers and delta records flipped, bytes set to 0 and 255. Whatever the damage the
// decoder ends cleanly (the sanitizer builds catch any read outside the bytes), with an
// error inside the file or a walk whose records stay inside it.
#include "decoder/decoder.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kafto::Picture;
using kafto::decoder::Error;
using kafto::decoder::FrameInfo;
using kafto::decoder::Reader;
using kafto::format::FileHeader;

// Walks the file; returns a description of a broken promise, or nothing.
std::string walk_problem(const std::vector<std::uint8_t>& bytes, Picture& picture) {
    Reader reader(bytes);
    FileHeader header;
    Error error;
    if (!reader.read_header(header, error)) {
        return error.offset <= bytes.size() && !error.what.empty() ? "" : "bad header error";
    }
    FrameInfo info;
    for (std::size_t steps = 0; steps <= bytes.size(); ++steps) {
        switch (reader.next_frame(picture, info, error)) {
        case Reader::Next::frame:
            if (info.offset + info.length > bytes.size()) return "record past the end";
            break;
        case Reader::Next::end:
            return "";
        case Reader::Next::error:
            if (error.offset > bytes.size()) return "error offset past the end: " + describe(error);
            return error.what.empty() ? "empty message" : "";
        }
    }
    return "more records than bytes";
}

class DecoderDamage : public testing::Test {
  protected:
    void check(const std::vector<std::uint8_t>& bytes, const std::string& damage) {
        const std::string problem = walk_problem(bytes, *picture_);
        EXPECT_EQ(problem, "") << damage;
    }

    // The header, the first frame's header and first chunk start, and all delta records.
    static bool structural(std::size_t i) { return i < 180 || i >= 7549; }

    const std::vector<std::uint8_t> base_ =
        kafto::testing::read_bytes(kafto::testing::decoder_fixture("deltas.fli"));
    std::unique_ptr<Picture> picture_ = std::make_unique<Picture>();
};

TEST_F(DecoderDamage, CutShortAnywhere) {
    for (std::size_t n = 0; n < base_.size(); ++n) {
        if (!structural(n) && n % 61 != 0) continue;
        const std::vector<std::uint8_t> cut(base_.begin(), base_.begin() + n);
        check(cut, "cut to " + std::to_string(n) + " bytes");
        Error error;
        FileHeader header;
        std::vector<Picture> frames;
        EXPECT_FALSE(kafto::decoder::decode(cut, header, frames, error)) << n;
    }
}

TEST_F(DecoderDamage, EveryBitFlipped) {
    for (std::size_t i = 0; i < base_.size(); ++i) {
        if (!structural(i)) continue;
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = base_;
            damaged[i] ^= static_cast<std::uint8_t>(1 << bit);
            check(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
        }
    }
}

TEST_F(DecoderDamage, BytesSetToZeroAnd255) {
    for (std::size_t i = 0; i < base_.size(); ++i) {
        if (!structural(i)) continue;
        for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{255}}) {
            auto damaged = base_;
            damaged[i] = value;
            check(damaged, "byte " + std::to_string(i) + " set to " + std::to_string(value));
        }
    }
}

// A source that hands one read fewer bytes than asked for, as a broken ByteSource might.
class ShortReadSource : public kafto::decoder::ByteSource {
  public:
    ShortReadSource(std::span<const std::uint8_t> file, int short_read)
        : file_(file), short_read_(short_read) {}
    std::size_t size() const override { return file_.size(); }
    bool read(std::size_t offset, std::size_t n, std::span<const std::uint8_t>& bytes,
              std::string&) override {
        bytes = file_.subspan(offset, reads_++ == short_read_ ? n - 1 : n);
        return true;
    }
    int reads() const { return reads_; }

  private:
    std::span<const std::uint8_t> file_;
    int short_read_;
    int reads_ = 0;
};

// Walks every record through source; false when the walk ends in an error, or goes on for
// more records than the file has bytes.
bool walks_to_the_end(kafto::decoder::ByteSource& source, Picture& picture, Error& error) {
    Reader reader(source);
    FileHeader header;
    if (!reader.read_header(header, error)) return false;
    FrameInfo info;
    for (std::size_t steps = 0; steps <= source.size(); ++steps) {
        switch (reader.next_frame(picture, info, error)) {
        case Reader::Next::frame:
            break;
        case Reader::Next::end:
            return true;
        case Reader::Next::error:
            return false;
        }
    }
    error = {};
    return false;
}

// Whichever read comes short (the file header, a frame header, a chunk header or body), the
// walk ends in a read error there, not in a record made of what the reader held before.
TEST_F(DecoderDamage, ReadThatComesShortIsAReadError) {
    ShortReadSource whole(base_, -1);
    Error error;
    ASSERT_TRUE(walks_to_the_end(whole, *picture_, error)) << describe(error);
    ASSERT_GT(whole.reads(), 4);
    for (int k = 0; k < whole.reads(); ++k) {
        ShortReadSource source(base_, k);
        EXPECT_FALSE(walks_to_the_end(source, *picture_, error)) << "read " << k;
        EXPECT_EQ(error.what.rfind("cannot read the file: ", 0), 0u)
            << "read " << k << ": " << error.what;
    }
}

} // namespace
