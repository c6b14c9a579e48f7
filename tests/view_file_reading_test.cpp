// SPDX-License-Identifier: MIT
// kafto-view reads a file record by record: its messages and offsets are the in-memory
// decoder's for every malformed fixture and for a chunk too long to be held, a read that fails
// after the check is an error, and the real binary checks a file larger than the memory it may
// use.
#include "decoder/decoder.h"
#include "kafto-view/view.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;
using kafto::testing::ScratchDir;
using kafto::testing::write_bytes;

// What the in-memory decoder says of these bytes: the message, or "" for a good file.
std::string decoder_message(const std::vector<std::uint8_t>& bytes) {
    kafto::format::FileHeader header;
    std::vector<kafto::Picture> frames;
    kafto::decoder::Error error;
    if (kafto::decoder::decode(bytes, header, frames, error)) return "";
    return describe(error);
}

std::string view_message(const fs::path& file) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = kafto::view::run_view({"--quiet", file.string()}, out, err);
    const std::string prefix = "kafto-view: " + file.string() + ": ";
    if (status == 0) return err.str().empty() ? "" : "status 0 with " + err.str();
    if (err.str().rfind(prefix, 0) != 0 || err.str().back() != '\n') return "odd: " + err.str();
    return err.str().substr(prefix.size(), err.str().size() - prefix.size() - 1);
}

TEST(ViewFileReading, SaysWhatTheInMemoryDecoderSaysOfEveryFixture) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(decoder_fixture(""))) {
        if (entry.path().extension() != ".fli") continue;
        ++files;
        EXPECT_EQ(view_message(entry.path()), decoder_message(read_bytes(entry.path())))
            << entry.path();
    }
    EXPECT_GT(files, 40);
}

// deltas.fli's last record (at 7971) is one empty bank-9 chunk at 7987. Its size field made
// 3 MB, with that much more file after it, is read only in part.
TEST(ViewFileReading, ChunkLongerThanWhatIsReadGetsTheSameMessage) {
    std::vector<std::uint8_t> bytes = read_bytes(decoder_fixture("deltas.fli"));
    ASSERT_EQ(bytes.size(), 7998u);
    const std::uint32_t size = 3u << 20;
    for (int i = 0; i < 4; ++i) bytes[7987 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    bytes.resize(bytes.size() + size, 0);
    ScratchDir dir;
    write_bytes(dir / "long.fli", bytes);
    const std::string message = decoder_message(bytes);
    EXPECT_EQ(message, "offset 7998 (0x1F3E): the payload ends here, but chunk size 3145728 "
                       "leaves 3145723 more bytes in the chunk");
    EXPECT_EQ(view_message(dir / "long.fli"), message);
}

// A valid file of `deltas` delta records that each set every pixel with literal packets
// (about 620 KB a record), written from the format's description.
class LiteralFile {
  public:
    void write(const fs::path& path, int deltas) {
        std::ofstream out(path, std::ios::binary);
        std::string first = record(true);
        std::string delta = record(false);
        const std::uint64_t packet_bytes = first_packet_bytes_ + deltas * delta_packet_bytes_;
        std::string header(128, '\0');
        put32(header, 0, static_cast<std::uint32_t>(packet_bytes));
        put16(header, 4, 0xAF44);
        put16(header, 6, static_cast<std::uint16_t>(deltas));
        put16(header, 8, 640);
        put16(header, 10, 480);
        put16(header, 12, 16);
        out << header << first;
        for (int i = 0; i < deltas; ++i) out << delta;
    }

  private:
    static void put16(std::string& s, std::size_t at, unsigned v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    }
    static void put32(std::string& s, std::size_t at, std::uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    }
    static void add16(std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8 & 0xFF);
    }

    // The first record: runs of up to 127 pixels of one grey. A delta record: behind a skip
    // byte 0 each, literal packets of up to 128 pixels of a ramp.
    std::string record(bool first) {
        std::string frame(16, '\0');
        put16(frame, 0, 22);
        put16(frame, 4, 0xF1FA);
        put16(frame, 6, 10);
        std::uint64_t& packet_bytes = first ? first_packet_bytes_ : delta_packet_bytes_;
        for (int bank = 0; bank < 10; ++bank) {
            const std::uint32_t pixels = kafto::format::bank_range(bank).pixels();
            const std::uint32_t longest = first ? 127 : 128;
            const std::uint32_t packets = (pixels + longest - 1) / longest;
            std::string body;
            add16(body, 1);
            body += static_cast<char>(bank);
            add16(body, packets);
            for (std::uint32_t left = pixels; left > 0;) {
                const std::uint32_t n = std::min(left, longest);
                left -= n;
                if (first) {
                    body += static_cast<char>(n);
                    add16(body, 0x4210);
                    packet_bytes += 3;
                    continue;
                }
                body += '\0';
                body += static_cast<char>(256 - n);
                for (std::uint32_t i = 0; i < n; ++i) add16(body, i * 0x421 & 0x7FFF);
                packet_bytes += 1 + 2 * n;
            }
            std::string chunk(6, '\0');
            put32(chunk, 0, static_cast<std::uint32_t>(body.size()));
            put16(chunk, 4, first ? 25 : 27);
            frame += chunk + body;
        }
        return frame;
    }

    std::uint64_t first_packet_bytes_ = 0;
    std::uint64_t delta_packet_bytes_ = 0;
};

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer);
#else
    return false;
#endif
}

// kafto-view under strace (its calls logged, or with inject, one read made to fail), run the
// way the output-sync tests run kafto; LeakSanitizer cannot work under ptrace.
kafto::testing::RunResult traced_view(const ScratchDir& dir, const std::vector<std::string>& inject,
                                      const std::vector<std::string>& args) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    kafto::testing::RunOptions options;
    options.command_prefix = {"strace",
                              "-f",
                              "-qq",
                              "-o",
                              (dir / "trace").string(),
                              "-E",
                              "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
                              "-e",
                              "trace=pread64"};
    options.command_prefix.insert(options.command_prefix.end(), inject.begin(), inject.end());
    return kafto::testing::run_kafto_view(dir.path(), args, options);
}

// --raw and --png read the file again after the check: a read that fails in that pass (the
// header's, or the first record's) ends the run with status 1 and the reason, not with
// status 0 and frames missing.
TEST(ViewFileReading, ReadFailingAfterTheCheckIsAnError) {
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    ScratchDir dir;
    const std::string file = decoder_fixture("deltas.fli").string();
    const auto check = traced_view(dir, {}, {"--quiet", file});
    ASSERT_EQ(check.exit_status, 0) << check.err;
    const std::string log = kafto::testing::read_file(dir / "trace");
    std::size_t check_reads = 0;
    for (std::size_t at = log.find("pread64("); at != std::string::npos;
         at = log.find("pread64(", at + 1)) {
        ++check_reads;
    }
    ASSERT_GT(check_reads, 4u);
    const std::pair<std::size_t, std::string> cases[] = {{1, "offset 0 (0x0000)"},
                                                         {2, "offset 128 (0x0080)"}};
    for (const auto& [nth_read_after, offset] : cases) {
        for (const std::string output : {"--raw", "--png"}) {
            const std::string when = std::to_string(check_reads + nth_read_after);
            std::vector<std::string> args = {"--quiet", file, output};
            if (output == "--png") args.push_back((dir / "frames").string());
            const auto run =
                traced_view(dir, {"-e", "inject=pread64:error=EIO:when=" + when}, args);
            EXPECT_EQ(run.exit_status, 1) << output << " " << when;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "kafto-view: " + file + ": " + offset +
                                   ": cannot read the file: Input/output error\n");
        }
    }
}

// 346 records of 620 KB make a 214 MB file; kafto-view may use 160 MB of address space.
TEST(ViewFileReading, ChecksAFileLargerThanItsMemoryLimit) {
    if (sanitized()) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
    ScratchDir dir;
    const fs::path file = dir / "large.fli";
    LiteralFile().write(file, 345);
    ASSERT_GT(fs::file_size(file), 200u << 20);
    const std::string command = "ulimit -v 163840 && '" KAFTO_VIEW_BINARY "' --quiet '" +
                                file.string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    EXPECT_EQ(status, 0) << kafto::testing::read_file(dir / "err");
    EXPECT_EQ(kafto::testing::read_file(dir / "err"), "");
}

} // namespace
