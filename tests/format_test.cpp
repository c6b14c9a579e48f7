// SPDX-License-Identifier: MIT
// The file format's numbers: the bank ranges, and the page's decoder (kafto-view/web/decoder.js),
// which has its own copy of every number, held to format/format.h through node.
#include "format/format.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace kafto::testing {
namespace {

// Each range is half-open: the next bank's first must equal this bank's end, so the loop leaves no
// gap and no overlap. The first bank is one pixel short, which moves every later start down by
// one: with banks of 32768 pixels, bank 1 starts at 32767, bank 2 at 65535 and bank 9 at 9 * 32768
// - 1 = 294911.
TEST(FormatBanks, RangesCoverEveryPixelButTheLastOnce) {
    EXPECT_EQ(format::bank_range(0).first, 0u);
    EXPECT_EQ(format::bank_range(0).pixels(), format::bank_pixels - 1);
    EXPECT_EQ(format::bank_range(1).first, 32767u);
    EXPECT_EQ(format::bank_range(2).first, 65535u);
    EXPECT_EQ(format::bank_range(9).first, 294911u);
    EXPECT_EQ(format::bank_range(format::last_bank).end, frame_pixels - 1);
    for (int b = 1; b < format::bank_count; ++b) {
        SCOPED_TRACE("bank " + std::to_string(b));
        EXPECT_EQ(format::bank_range(b).first, format::bank_range(b - 1).end);
        // An upper bound, not an equality, because the last bank ends where the frame does and may
        // be shorter.
        EXPECT_LE(format::bank_range(b).pixels(), format::bank_pixels);
    }
}

// Every number decoder.js exports, by its name there, and each bank's range.
std::map<std::string, std::uint64_t> page_decoder_numbers() {
    // The script stands inside double quotes on the shell's command line, so it must keep to
    // single quotes and hold no dollar sign or backtick. The typeof filter drops exported
    // functions such as bankRange, whose results are printed separately as bank0.first, bank0.end
    // and so on.
    const std::string script =
        "const d = await import(process.argv[1]);"
        "for (const [k, v] of Object.entries(d)) if (typeof v === 'number') console.log(k, v);"
        "for (let b = 0; b < d.bankCount; ++b) {"
        "  const r = d.bankRange(b); console.log('bank' + b + '.first', r.first);"
        "  console.log('bank' + b + '.end', r.end); }";
    const std::string decoder = std::string(KAFTO_SOURCE_DIR) + "/kafto-view/web/decoder.js";
    // With -e there is no script path in argv, so the decoder's path arrives as argv[1].
    std::istringstream lines(
        shell_output("node --input-type=module -e \"" + script + "\" '" + decoder + "'"));
    std::map<std::string, std::uint64_t> numbers;
    std::string name;
    // Reading stops at the first pair that does not parse; with no output the map stays empty and
    // the comparison fails.
    std::uint64_t value = 0;
    while (lines >> name >> value) numbers[name] = value;
    return numbers;
}

TEST(FormatPage, PageDecoderHasTheFormatsNumbers) {
    if (!have_program("node")) GTEST_SKIP() << "node not found";
    std::map<std::string, std::uint64_t> want = {
        {"frameWidth", format::width},
        {"frameHeight", format::height},
        {"framePixels", frame_pixels},
        {"frameDepth", format::depth},
        {"fileHeaderSize", format::file_header_size},
        {"headerMagic", format::file_magic},
        {"frameHeaderSize", format::frame_header_size},
        {"frameSizeField", format::frame_size_field},
        {"frameMagic", format::frame_magic},
        {"chunkHeaderSize", format::chunk_header_size},
        {"chunkPrefixSize", format::chunk_prefix_size},
        {"firstFrameType", format::first_frame_chunk},
        {"deltaType", format::delta_chunk},
        {"maxCountWord", format::max_count_word},
        {"minSkipWord", format::min_skip_word},
        {"maxSkipWord", format::max_skip_word},
        {"bankCount", format::bank_count},
        {"bankPixels", format::bank_pixels},
    };
    // These keys must be spelt as the script prints them.
    for (int b = 0; b < format::bank_count; ++b) {
        const std::string bank = "bank" + std::to_string(b);
        want[bank + ".first"] = format::bank_range(b).first;
        want[bank + ".end"] = format::bank_range(b).end;
    }
    // Whole maps are compared, so a number missing from the page, an extra numeric export or a
    // different value each fails; a new numeric export needs its entry above.
    EXPECT_EQ(page_decoder_numbers(), want);
}

} // namespace
} // namespace kafto::testing
