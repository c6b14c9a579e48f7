// SPDX-License-Identifier: MIT
// kafto-view --html: the page holds the animation file byte for byte as base64 under its
// name, and fetches nothing; a malformed file or an unwritable place writes no page and
// leaves an existing one as it was. (The page in a browser: tests/web/browser.test.mjs.)
#include "kafto-view/view.h"
#include "kafto-view/web_page.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using kafto::testing::Bytes;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;
using kafto::testing::read_file;
using kafto::testing::ScratchDir;
using kafto::testing::write_bytes;
using kafto::view::base64_lines;
using kafto::view::run_view;

// Runs kafto-view in-process and checks the page that --html writes. Each page test works in its
// own scratch folder, calls the viewer through one helper that hands back the exit status and
// error text, then reads the page from disk. The base64 found there is decoded by a separate
// decoder written here, so the encoder is not checked against itself. Standard output is dropped,
// and the error text is overwritten on each call.
int view(const std::vector<std::string>& args, std::string& err) {
    std::ostringstream out;
    std::ostringstream errors;
    const int status = run_view(args, out, errors);
    err = errors.str();
    return status;
}

// Keeps the bits not yet output in the low end of an accumulator and emits a byte whenever eight
// are waiting. For "Zg==", Z is 25 and g is 32, giving 1632 in 12 bits; shifted right by 4 that is
// 102, 'f', and the 4 left over are dropped. Older bits shift out of the top harmlessly, as the
// type is unsigned.
std::vector<std::uint8_t> from_base64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue; // line ends and padding
        bits = bits << 6 | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count & 0xFF));
        }
    }
    return bytes;
}

// The span borrows the string's storage, so a temporary argument is good only until the end of the
// full expression that makes it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WebPageBase64, CodesGroupsOfThreeWithPaddingInLinesOf76) {
    EXPECT_EQ(base64_lines(bytes_of("")), "");
    EXPECT_EQ(base64_lines(bytes_of("f")), "Zg==\n");
    EXPECT_EQ(base64_lines(bytes_of("fo")), "Zm8=\n");
    EXPECT_EQ(base64_lines(bytes_of("foo")), "Zm9v\n");
    EXPECT_EQ(base64_lines(bytes_of("foobar")), "Zm9vYmFy\n");
    // 57 bytes make 19 groups, exactly one line of 76 characters; the 58th byte forces a second
    // line with padding.
    const std::string lines = base64_lines(bytes_of(std::string(58, '\xFF')));
    EXPECT_EQ(lines, std::string(76, '/') + "\n/w==\n");
}

TEST(ViewHtml, PageHoldsTheFileUnderItsNameAndFetchesNothing) {
    ScratchDir dir;
    // A name that needs escaping in the attribute that holds it.
    const fs::path file = dir.path() / "a\"b&<c>.fli";
    fs::copy_file(decoder_fixture("deltas.fli"), file);
    const fs::path page = dir.path() / "page.html";
    std::string err;
    ASSERT_EQ(view({"--quiet", file.string(), "--html", page.string()}, err), 0) << err;
    EXPECT_EQ(err, "");
    const std::string html = read_file(page);
    const std::string opening = "<script type=\"application/octet-stream\" id=\"animation\" "
                                "data-name=\"a&quot;b&amp;&lt;c&gt;.fli\">\n";
    const auto start = html.find(opening);
    ASSERT_NE(start, std::string::npos);
    // Searching from the opening tag skips any script that closes earlier in the page.
    const auto end = html.find("</script>", start);
    const std::string text = html.substr(start + opening.size(), end - start - opening.size());
    EXPECT_EQ(from_base64(text), read_bytes(file));
    for (const char* reference : {"src=", "href=", "http:", "https:", "@import", "url("}) {
        EXPECT_EQ(html.find(reference), std::string::npos) << reference;
    }
    EXPECT_NE(html.find("<canvas id=\"screen\" width=\"640\" height=\"480\">"), std::string::npos);
}

TEST(ViewHtml, MalformedFileOrUnwritablePlaceWritesNoPage) {
    ScratchDir dir;
    const fs::path page = dir.path() / "page.html";
    // Known old content shows whether a failed run truncated or replaced the page.
    write_bytes(page, Bytes{'o', 'l', 'd'});
    std::string err;
    const std::string bad = decoder_fixture("count_byte_0.fli").string();
    EXPECT_EQ(view({"--quiet", bad, "--html", page.string()}, err), 1);
    EXPECT_EQ(err, "kafto-view: " + bad + ": offset 155 (0x009B): count byte 0\n");
    EXPECT_EQ(read_file(page), "old");

    const std::string good = decoder_fixture("uniform.fli").string();
    const fs::path folder = dir.path() / "folder";
    // A directory already holds the output name, so the input is good and only the writing can
    // fail.
    fs::create_directory(folder);
    EXPECT_EQ(view({"--quiet", good, "--html", folder.string()}, err), 1);
    // rfind with position 0 matches only at the start, leaving the reason that follows unchecked.
    EXPECT_EQ(err.rfind("kafto-view: " + good + ": cannot write " + folder.string(), 0), 0u) << err;
    // The two entries are page.html and folder; a leftover beside them would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "no temporary file is left";
}

} // namespace
