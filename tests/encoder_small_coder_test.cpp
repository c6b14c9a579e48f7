// SPDX-License-Identifier: MIT
// The smallest coder: its choice for a bank against an exhaustive search over every packet
// choice (with packet and skip limits small enough for the search to reach them), whole
// records against the usual coder's on pictures where the smallest choice differs from the
// usual habits, and sequences read back with the decoder to the pictures that were coded.
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "encoder/small_coder.h"
#include "format/records.h"
#include "support/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kafto::testing {
namespace {

using encoder::PacketLimits;
using encoder::PlannedPacket;

// One bank's pixels for the search: no previous pixels for a first-frame chunk.
struct BankCase {
    std::vector<std::uint16_t> previous;
    std::vector<std::uint16_t> current;
    bool code_last = false;
    PacketLimits limits;

    bool delta() const { return !previous.empty(); }
    std::size_t n() const { return current.size(); }
    bool any_changed() const { return previous != current; }
    // The pixels a chunk must set: every one in a first frame; in a delta chunk the changed
    // ones, and the last where the bank codes it and has a chunk at all.
    bool must_code(std::size_t p) const {
        if (!delta()) return true;
        return previous[p] != current[p] || (code_last && p + 1 == n() && any_changed());
    }
};

std::string describe(const BankCase& c) {
    std::string text = c.delta() ? "delta" : "first frame";
    text += c.code_last ? ", last coded" : "";
    text += ", limits run " + std::to_string(c.limits.longest_run) + " literal " +
            std::to_string(c.limits.longest_literal) + " skip byte " +
            std::to_string(c.limits.longest_skip_byte) + "\ncurrent:";
    for (std::uint16_t v : c.current) text += " " + std::to_string(v);
    if (c.delta()) {
        text += "\nchanged:";
        for (std::size_t p = 0; p < c.n(); ++p) text += c.must_code(p) ? " x" : " .";
    }
    return text;
}

// The payload a choice of packets makes, counted as the format lays it out: a count word,
// then for every packet its skip byte (delta chunks), its count byte and its words, and a
// skip word and a new count word in front of a packet whose skip a skip byte cannot hold.
std::size_t payload_bytes(const BankCase& c, const std::vector<PlannedPacket>& packets) {
    std::size_t bytes = 2;
    std::size_t coded_to = 0;
    for (const PlannedPacket& p : packets) {
        if (c.delta()) bytes += 1 + (p.first - coded_to > c.limits.longest_skip_byte ? 4 : 0);
        bytes += p.run ? 3 : 1 + 2 * std::size_t{p.length};
        coded_to = p.first + p.length;
    }
    return bytes;
}

// Why the packets do not code the bank as the format and the records' rules want, or "".
std::string fault(const BankCase& c, const std::vector<PlannedPacket>& packets) {
    std::size_t coded_to = 0;
    std::vector<bool> covered(c.n(), false);
    for (const PlannedPacket& p : packets) {
        const std::string at = " at pixel " + std::to_string(p.first);
        if (p.length == 0 || p.first < coded_to || p.first + p.length > c.n())
            return "packet out of place" + at;
        if (p.length > (p.run ? c.limits.longest_run : c.limits.longest_literal))
            return "packet too long" + at;
        for (std::size_t q = p.first; q < p.first + p.length; ++q) {
            if (p.run && c.current[q] != c.current[p.first]) return "run of unequal pixels" + at;
            covered[q] = true;
        }
        coded_to = p.first + p.length;
    }
    for (std::size_t q = 0; q < c.n(); ++q)
        if (c.must_code(q) && !covered[q]) return "pixel " + std::to_string(q) + " not coded";
    return "";
}

// Every choice of packets, each pixel either left alone (if it may be) or the first of a run
// or a literal of every length the limits allow, and the least payload among them.
class ExhaustiveSearch {
  public:
    explicit ExhaustiveSearch(const BankCase& c) : c_(c) {}

    std::size_t least_payload() {
        least_ = std::numeric_limits<std::size_t>::max();
        chosen_.clear();
        try_from(0, 0);
        return least_;
    }

  private:
    void try_from(std::size_t pixel, std::size_t packet_bytes) {
        if (packet_bytes + 2 >= least_) return; // the payload only grows from here
        if (pixel == c_.n()) {
            least_ = std::min(least_, payload_bytes(c_, chosen_));
            return;
        }
        if (!c_.must_code(pixel)) try_from(pixel + 1, packet_bytes);
        for (std::size_t length = 1; length <= c_.limits.longest_literal; ++length) {
            if (pixel + length > c_.n()) break;
            chosen_.push_back({std::uint32_t(pixel), std::uint32_t(length), false});
            try_from(pixel + length, packet_bytes + 1 + 2 * length);
            chosen_.pop_back();
        }
        for (std::size_t length = 1; length <= c_.limits.longest_run; ++length) {
            if (pixel + length > c_.n() || c_.current[pixel + length - 1] != c_.current[pixel])
                break;
            chosen_.push_back({std::uint32_t(pixel), std::uint32_t(length), true});
            try_from(pixel + length, packet_bytes + 3);
            chosen_.pop_back();
        }
    }

    const BankCase& c_;
    std::size_t least_ = 0;
    std::vector<PlannedPacket> chosen_;
};

void expect_smallest(const BankCase& c) {
    SCOPED_TRACE(describe(c));
    std::vector<PlannedPacket> packets;
    const encoder::BankPixels bank = {c.delta() ? c.previous.data() : nullptr, c.current.data(),
                                      c.n(), c.code_last};
    const std::size_t planned = encoder::plan_smallest_bank(bank, c.limits, packets);
    ASSERT_EQ(fault(c, packets), "");
    EXPECT_EQ(payload_bytes(c, packets), planned) << "the payload it reports is not its own";
    EXPECT_EQ(planned, ExhaustiveSearch(c).least_payload());
}

std::vector<std::uint16_t> random_pixels(std::mt19937& random, std::size_t n, int values) {
    std::vector<std::uint16_t> pixels(n);
    for (auto& p : pixels) p = static_cast<std::uint16_t>(random() % values);
    return pixels;
}

// Changes each pixel with probability `share` (in percent) to another of `values`.
std::vector<std::uint16_t> changed(std::mt19937& random, std::vector<std::uint16_t> pixels,
                                   int share, int values) {
    for (auto& p : pixels)
        if (int(random() % 100) < share)
            p = static_cast<std::uint16_t>((p + 1 + random() % (values - 1)) % values);
    return pixels;
}

const PacketLimits format_limits{};
const std::vector<PacketLimits> small_limits = {
    {1, 1, 0}, {1, 1, 1}, {2, 2, 1}, {2, 3, 2}, {3, 2, 3}, {3, 4, 2},
};

TEST(SmallestBank, first_frame_chunks_match_the_exhaustive_search) {
    std::mt19937 random(25);
    for (const PacketLimits& limits : small_limits) {
        for (int k = 0; k < 60; ++k) {
            const std::size_t n = 1 + random() % 11;
            expect_smallest({{}, random_pixels(random, n, 2 + int(random() % 3)), false, limits});
        }
    }
    for (int k = 0; k < 60; ++k)
        expect_smallest({{}, random_pixels(random, 1 + random() % 10, 2), false, format_limits});
}

TEST(SmallestBank, delta_chunks_match_the_exhaustive_search) {
    std::mt19937 random(2525);
    std::vector<PacketLimits> all = small_limits;
    all.push_back(format_limits);
    for (const PacketLimits& limits : all) {
        for (int k = 0; k < 120; ++k) {
            const std::size_t n = 1 + random() % 11;
            const int values = 2 + int(random() % 3);
            const auto previous = random_pixels(random, n, values);
            const int share = std::array{10, 40, 80}[random() % 3];
            expect_smallest(
                {previous, changed(random, previous, share, values), k % 2 == 0, limits});
        }
    }
}

// Stretches of unchanged pixels long enough that the coder skips their middle without
// looking at it, between changed pixels that runs and literals may reach into them from.
TEST(SmallestBank, long_unchanged_stretches_match_the_exhaustive_search) {
    std::mt19937 random(52);
    for (const PacketLimits& limits :
         {PacketLimits{1, 1, 0}, PacketLimits{1, 1, 1}, PacketLimits{2, 1, 1},
          PacketLimits{1, 2, 2}, PacketLimits{2, 2, 3}}) {
        const std::size_t reach = std::max(limits.longest_run, limits.longest_literal);
        for (int k = 0; k < 80; ++k) {
            const std::size_t before = random() % 3, after = 1 + random() % 3;
            // From a few pixels shorter than the coder skips the middle of to a few longer.
            const std::size_t stretch = 2 * reach + limits.longest_skip_byte - 2 + random() % 7;
            const std::size_t n = before + stretch + after;
            const auto previous = random_pixels(random, n, 2);
            auto current = previous;
            for (std::size_t p = 0; p < n; ++p)
                if (p < before || p >= before + stretch) current[p] ^= random() % 2;
            current[n - 1] ^= 1; // at least one change after the stretch
            expect_smallest({previous, current, k % 2 == 0, limits});
        }
    }
}

// The least payload by a plain dynamic programme over every packet and skip the limits allow,
// without the coder's shortcuts: each position's cheapest packet end from every start within
// a packet's reach, and its cheapest readiness from every packet end a skip byte reaches and
// the cheapest one beyond. Slow, but within reach for whole banks at the format's limits.
std::size_t plain_least_payload(const BankCase& c) {
    constexpr long none = 1L << 40;
    const std::size_t n = c.n();
    const long run_bytes = c.delta() ? 4 : 3, literal_bytes = c.delta() ? 2 : 1;
    std::vector<long> ended(n + 1, none), ready(n + 1, none);
    ended[0] = 0;
    std::size_t stretch = 0; // the first position no skip before k may reach behind
    long beyond = none;      // the cheapest end a skip word away
    for (std::size_t k = 0; k <= n; ++k) {
        for (std::size_t l = 1; k > 0 && l <= std::min(k, c.limits.longest_literal); ++l)
            ended[k] = std::min(ended[k], ready[k - l] + literal_bytes + 2 * long(l));
        for (std::size_t l = 1; k > 0 && l <= std::min(k, c.limits.longest_run); ++l) {
            if (c.current[k - l] != c.current[k - 1]) break;
            ended[k] = std::min(ended[k], ready[k - l] + run_bytes);
        }
        if (!c.delta()) {
            ready[k] = ended[k];
            continue;
        }
        if (k > 0 && c.must_code(k - 1)) {
            stretch = k;
            beyond = none;
        }
        if (k >= stretch + c.limits.longest_skip_byte + 1)
            beyond = std::min(beyond, ended[k - c.limits.longest_skip_byte - 1]);
        ready[k] = beyond + 4;
        for (std::size_t j = std::max(stretch, k - std::min(k, c.limits.longest_skip_byte)); j <= k;
             ++j)
            ready[k] = std::min(ready[k], ended[j]);
    }
    std::size_t coded_end = 0;
    for (std::size_t p = 0; p < n; ++p)
        if (c.must_code(p)) coded_end = p + 1;
    if (coded_end == 0) return 2;
    return std::size_t(2 +
                       *std::min_element(ended.begin() + std::ptrdiff_t(coded_end), ended.end()));
}

// Whole banks at the format's limits: stretches of equal pixels up to 600 long, changed in
// clusters with gaps up to 2,000 pixels, so that runs and literals reach their longest, skips
// go either side of a skip byte's reach, and long unchanged stretches have their middle
// skipped.
TEST(SmallestBank, whole_banks_match_a_plain_dynamic_programme) {
    std::mt19937 random(4096);
    for (int k = 0; k < 8; ++k) {
        BankCase c;
        c.code_last = k % 2 == 0;
        const std::size_t n = k < 4 ? 32768 : 12288;
        const std::size_t longest_stretch = std::array{2, 8, 200, 600}[k % 4];
        while (c.current.size() < n) {
            const std::size_t length = 1 + random() % longest_stretch;
            const auto value = static_cast<std::uint16_t>(random() % 3);
            c.current.resize(std::min(n, c.current.size() + length), value);
        }
        c.previous = c.current;
        for (std::size_t p = random() % 300; p < n; p += 1 + random() % 2000)
            for (std::size_t q = p; q < std::min(n, p + random() % 300); ++q)
                c.previous[q] = static_cast<std::uint16_t>(c.current[q] + 1 + random() % 2);
        SCOPED_TRACE("bank " + std::to_string(k));
        std::vector<PlannedPacket> packets;
        const std::size_t planned = encoder::plan_smallest_bank(
            {c.previous.data(), c.current.data(), n, c.code_last}, c.limits, packets);
        ASSERT_EQ(fault(c, packets), "");
        EXPECT_EQ(payload_bytes(c, packets), planned);
        EXPECT_EQ(planned, plain_least_payload(c));
        if (k < 2) {
            c.previous.clear(); // the same pixels as a first-frame chunk
            EXPECT_EQ(encoder::plan_smallest_bank({nullptr, c.current.data(), n, false}, c.limits,
                                                  packets),
                      plain_least_payload(c));
        }
    }
}

// Banks of the kinds the bench's sequences are made of, as pictures before and after.
struct BankKind {
    std::string name;
    std::vector<std::uint16_t> (*make)(std::mt19937&, std::size_t);
    int changed_share; // percent of the stretches that change in the next picture
};

// Stretches of equal pixels of 1 to `longest` (a rendered fractal: 1 to 3; cells: 1 to 8;
// bands of a gradient: up to 40), of few values, so that equal neighbours and equal pairs
// are common.
template <std::size_t longest, int values>
std::vector<std::uint16_t> stretches(std::mt19937& random, std::size_t n) {
    std::vector<std::uint16_t> pixels;
    while (pixels.size() < n) {
        const std::size_t length = 1 + random() % longest;
        const auto value = static_cast<std::uint16_t>(random() % values * 0x0421);
        pixels.resize(std::min(n, pixels.size() + length), value);
    }
    return pixels;
}

// The next picture: stretches of 1 to 6 pixels changed with probability `share`, each to
// the value a few pixels on (a moving picture) or to a new one.
std::vector<std::uint16_t> moved(std::mt19937& random, const std::vector<std::uint16_t>& pixels,
                                 int share) {
    std::vector<std::uint16_t> next = pixels;
    for (std::size_t p = 0; p < next.size(); p += 1 + random() % 6) {
        if (int(random() % 100) >= share) continue;
        const std::size_t length = 1 + random() % 6;
        const auto value = random() % 4 ? pixels[(p + 1 + random() % 5) % pixels.size()]
                                        : static_cast<std::uint16_t>(random() % 16 * 0x0421);
        for (std::size_t q = p; q < std::min(next.size(), p + length); ++q) next[q] = value;
    }
    return next;
}

// The quick choice the record coders make keeps every rule and comes within 1 % of the
// smallest choice's bytes on each kind of bank, first frames and deltas alike; no bank
// comes out below the smallest (which would mean a broken count).
TEST(QuickBank, keeps_every_rule_within_one_percent_of_the_smallest) {
    const std::vector<BankKind> kinds = {
        {"fractal, nearly all changed", stretches<3, 16>, 95},
        {"cells, scattered changes", stretches<8, 2>, 6},
        {"gradient bands, half changed", stretches<40, 32>, 50},
        {"stripes, few changes", stretches<300, 4>, 1},
        {"noise, all changed", stretches<1, 32768>, 100},
    };
    std::mt19937 random(25);
    for (const BankKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::size_t quick_total = 0;
        std::size_t smallest_total = 0;
        for (int k = 0; k < 6; ++k) {
            BankCase c;
            c.code_last = k % 2 == 0;
            c.current = kind.make(random, k < 4 ? 32768 : 12288);
            if (k > 0) {
                c.previous = c.current;
                c.current = moved(random, c.previous, kind.changed_share);
            }
            SCOPED_TRACE("bank " + std::to_string(k));
            const encoder::BankPixels bank = {c.delta() ? c.previous.data() : nullptr,
                                              c.current.data(), c.n(), c.code_last};
            std::vector<PlannedPacket> packets;
            const std::size_t quick = encoder::plan_quick_bank(bank, packets);
            ASSERT_EQ(fault(c, packets), "");
            EXPECT_EQ(payload_bytes(c, packets), quick) << "the payload it reports is not its own";
            const std::size_t smallest = encoder::plan_smallest_bank(bank, format_limits, packets);
            EXPECT_GE(quick, smallest);
            quick_total += quick;
            smallest_total += smallest;
        }
        EXPECT_LE(quick_total * 100, smallest_total * 101)
            << "quick " << quick_total << " bytes, smallest " << smallest_total;
    }
}

// Whole records, read chunk by chunk.

struct ChunkSizes {
    std::vector<int> banks;
    std::vector<std::uint32_t> sizes; // the size fields
};

ChunkSizes chunk_sizes(const encoder::RecordBytes& record) {
    ChunkSizes result;
    for (auto chunk : split_chunks(record)) {
        result.banks.push_back(chunk[8]);
        result.sizes.push_back(chunk[0] | chunk[1] << 8 | chunk[2] << 16 |
                               std::uint32_t(chunk[3]) << 24);
    }
    return result;
}

encoder::RecordBytes small_record(const Picture* previous, const Picture& current) {
    encoder::RecordBytes out;
    if (previous)
        encoder::code_delta_frame_small(*previous, current, out);
    else
        encoder::code_first_frame_small(current, out);
    return out;
}

encoder::RecordBytes usual_record(const Picture* previous, const Picture& current) {
    encoder::RecordBytes out;
    if (previous)
        encoder::code_delta_frame(*previous, current, out);
    else
        encoder::code_first_frame(current, out);
    return out;
}

// The pictures a record decodes to over `before` (or over black for a first frame).
Picture decoded(const encoder::RecordBytes& record, const Picture* before) {
    encoder::RecordBytes file(encoder::file_header_size);
    const auto header =
        format::write_file_header({.frames = static_cast<std::uint16_t>(before ? 1 : 0)});
    std::copy(header.begin(), header.end(), file.begin());
    encoder::RecordBytes first;
    if (before) encoder::code_first_frame(*before, first);
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), record.begin(), record.end());
    decoder::Reader reader(file);
    format::FileHeader read_header;
    decoder::Error error;
    auto picture = make_picture(0);
    decoder::FrameInfo info;
    EXPECT_TRUE(reader.read_header(read_header, error)) << decoder::describe(error);
    for (int k = 0; k < (before ? 2 : 1); ++k)
        EXPECT_EQ(reader.next_frame(*picture, info, error), decoder::Reader::Next::frame)
            << decoder::describe(error);
    return *picture;
}

struct RecordCase {
    std::string property;
    std::unique_ptr<Picture> previous; // none: a first frame
    std::unique_ptr<Picture> current;
    std::vector<int> banks;
    std::vector<std::uint32_t> small_sizes;
    std::vector<std::uint32_t> usual_sizes;
};

// The smallest record: the chunk sizes worked out by hand, the usual coder's beside them,
// and the same picture read back.
void expect_record(const RecordCase& c) {
    SCOPED_TRACE(c.property);
    const encoder::RecordBytes small = small_record(c.previous.get(), *c.current);
    const ChunkSizes sizes = chunk_sizes(small);
    EXPECT_EQ(sizes.banks, c.banks);
    EXPECT_EQ(sizes.sizes, c.small_sizes);
    EXPECT_EQ(chunk_sizes(usual_record(c.previous.get(), *c.current)).sizes, c.usual_sizes);
    const Picture picture = decoded(small, c.previous.get());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end() - 1, c.current->begin()));
}

std::vector<std::uint32_t> sizes_of(std::uint32_t bank_0, std::uint32_t banks_1_to_8,
                                    std::uint32_t bank_9) {
    std::vector<std::uint32_t> sizes(10, banks_1_to_8);
    sizes.front() = bank_0;
    sizes.back() = bank_9;
    return sizes;
}

const std::vector<int> all_banks = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// A A B B ...: the usual coder makes a run of 1 and a literal word of every pair (6 bytes),
// the smallest a run of 2 (3 bytes). Bank 0 is 16,383 pairs and one pixel (49,152 bytes and
// the count word and prefix, 5); banks 1 to 8 begin and end with half a pair (16,383 pairs
// and 2 single pixels, 49,155); bank 9 is 6,144 pairs (18,432). In a delta frame against a
// picture that differs everywhere each packet has a skip byte more: bank 0 16,384 packets,
// banks 1 to 8 16,385, bank 9 6,144.
TEST(SmallestRecord, equal_pairs_become_runs_of_two) {
    auto pairs = make_picture();
    for (std::size_t p = 0; p < frame_pixels; ++p) (*pairs)[p] = p / 2 % 2 ? 0x7C00 : 0x001F;
    auto other = make_picture(0x0421);
    RecordCase first{"first frame",
                     nullptr,
                     std::make_unique<Picture>(*pairs),
                     all_banks,
                     sizes_of(49157, 49160, 18440),
                     sizes_of(98306, 98309, 36869)};
    expect_record(first);
    RecordCase delta{"delta frame",
                     std::move(other),
                     std::move(pairs),
                     all_banks,
                     sizes_of(49157 + 16384, 49160 + 16385, 18440 + 6145),
                     sizes_of(98306 + 32767, 98309 + 32768, 36869 + 12288)};
    expect_record(delta);
}

// Five pixels of 0x3333 over black at pixels 100 to 104, pixel 105 another value in both
// pictures: the usual coder makes a run of 4 and a literal word (8 bytes with skip bytes),
// the smallest one run of 5 (4). The rest of bank 0 is the skip word, count word and packet
// of its last pixel (8): 3 + 2 + 4 + 8 = 17 against 21.
TEST(SmallestRecord, equal_pixels_before_a_different_one_are_one_run) {
    auto previous = make_picture(0);
    (*previous)[105] = 0x1111;
    auto current = std::make_unique<Picture>(*previous);
    for (std::size_t p = 100; p <= 104; ++p) (*current)[p] = 0x3333;
    expect_record({"delta", std::move(previous), std::move(current), {0, 9}, {17, 5}, {21, 5}});

    // In a first frame: 0x3333 in pixels 0 to 4, then 0x1111, then black: run 5, literal
    // word, then 32,761 black pixels in 257 runs of 127 and one of 122 (3 + 3 + 258 × 3,
    // 5 more): 785. The usual coder: run 4, literal of 2 words, 258 runs (3 + 5 + 774 + 5).
    auto first = make_picture(0);
    for (std::size_t p = 0; p <= 4; ++p) (*first)[p] = 0x3333;
    (*first)[5] = 0x1111;
    const auto black = usual_record(nullptr, *make_picture(0));
    auto expected_small = chunk_sizes(black).sizes;
    auto expected_usual = expected_small;
    expected_small[0] = 785;
    expected_usual[0] = 787;
    expect_record(
        {"first frame", nullptr, std::move(first), all_banks, expected_small, expected_usual});
}

// Changes at pixel 10 and at pixel 267, 256 unchanged pixels between. The usual coder skips
// them with a skip word and a new count word (4 bytes more than a skip byte); covering one of
// them costs less: as the second word of pixel 10's literal (2 bytes), or nothing as the end
// of its run where it holds the run's value. Where the changes stand 389 pixels apart,
// covering would cost more than the skip word. Bank 0's last pixel comes after a skip word
// in every case (8 bytes).
TEST(SmallestRecord, a_skip_of_256_is_covered_where_that_costs_less) {
    const auto with = [](std::initializer_list<std::pair<std::size_t, std::uint16_t>> pixels) {
        auto picture = make_picture(0);
        for (const auto& [p, value] : pixels) (*picture)[p] = value;
        return picture;
    };
    // Smallest: 3 + count word 2 + (skip 10, literal of 2: 6) + (skip 255, packet: 4) + 8.
    // Usual: 3 + 2 + (skip 10, literal: 4) + (skip word, count word: 4) + 4 + 8.
    expect_record({"covered by a literal word",
                   with({}),
                   with({{10, 5}, {267, 6}}),
                   {0, 9},
                   {23, 5},
                   {25, 5}});
    // Pixel 11 holds 5 in both pictures: the smallest run covers pixels 10 and 11, the
    // usual one the changed pixel only. 3 + 2 + 4 + 4 + 8 against 25.
    expect_record({"covered by the run",
                   with({{11, 5}}),
                   with({{10, 5}, {11, 5}, {267, 6}}),
                   {0, 9},
                   {21, 5},
                   {25, 5}});
    expect_record({"skipped", with({}), with({{10, 5}, {400, 6}}), {0, 9}, {25, 5}, {25, 5}});
}

// Banks 0 to 8 code their last pixel when they have a chunk, changed or not, and have one
// only when a pixel changed; bank 9's chunk is always there and codes nothing after its last
// change. The usual coder compares a bank's last pixel with the next bank's first; the
// smallest looks inside the bank only.
TEST(SmallestRecord, last_pixels_and_chunks_follow_the_records_rules) {
    auto previous = make_picture(0);
    auto current = make_picture(0);
    (*current)[65534] = 9; // bank 1's last pixel, its only change
    // count word 0, skip word, count word, skip byte 0, one-pixel packet: 3 + 2 + 2 + 2 + 4.
    expect_record({"only the last pixel changed",
                   std::make_unique<Picture>(*previous),
                   std::make_unique<Picture>(*current),
                   {1, 9},
                   {13, 5},
                   {13, 5}});

    (*current)[65534] = 0;
    (*current)[32767 + 5] = 9;  // bank 1's sixth pixel
    (*current)[294911 + 7] = 9; // bank 9's eighth
    // Bank 1: skip 5, packet (4), skip word to its last pixel (4), its packet (4): 3 + 2 + 12.
    // Bank 9: skip 7, packet, nothing after: 3 + 2 + 4.
    expect_record({"last pixel of banks 0 to 8 only",
                   std::make_unique<Picture>(*previous),
                   std::make_unique<Picture>(*current),
                   {1, 9},
                   {17, 9},
                   {17, 9}});

    // Bank 0's last pixel changes to bank 1's first pixel's value, the one before it to
    // another: the usual coder compares the last pixel with bank 1's first and makes it a run
    // of 1 after a literal word (8 bytes with skip bytes); the smallest one literal of two
    // words (6). Both: count word 0, skip word and count word before them. Bank 1 codes its
    // first pixel (4), then its last after a skip word (8).
    (*current)[32767 + 5] = 0;
    (*current)[294911 + 7] = 0;
    (*current)[32765] = 4;
    (*current)[32766] = 3;
    (*current)[32767] = 3;
    expect_record({"bank ends",
                   std::make_unique<Picture>(*previous),
                   std::make_unique<Picture>(*current),
                   {0, 1, 9},
                   {15, 17, 5},
                   {17, 17, 5}});
}

// Sequences of pictures of every kind the tests make, through both coders: each smallest
// record reads back with the decoder to the picture coded (the corner pixel aside, which no
// record holds), has the chunks of the usual record, and no chunk larger than its
// counterpart (the usual coder's packets are one of the choices the smallest coder weighs).
TEST(SmallestRecord, sequences_read_back_and_no_chunk_grows) {
    std::mt19937 random(2026);
    std::vector<std::unique_ptr<Picture>> pictures;
    pictures.push_back(make_picture(0));
    auto stripes = make_picture();
    for (std::size_t p = 0; p < frame_pixels;) {
        const std::size_t length = 1 + random() % 300;
        const auto value = static_cast<std::uint16_t>(random() % 4 * 0x1084);
        for (std::size_t k = 0; k < length && p < frame_pixels; ++k) (*stripes)[p++] = value;
    }
    pictures.push_back(std::move(stripes));
    for (int share : {1, 30, 95}) { // percent of the pixels changed, in short stretches
        auto next = std::make_unique<Picture>(*pictures.back());
        for (std::size_t p = 0; p < frame_pixels; p += 1 + random() % 8) {
            if (int(random() % 100) >= share) continue;
            const auto value = random() % 3 ? (*next)[(p + 3) % frame_pixels]
                                            : static_cast<std::uint16_t>(random() & 0x7FFF);
            for (std::size_t q = p; q < std::min(frame_pixels, p + random() % 5); ++q)
                (*next)[q] = value;
        }
        pictures.push_back(std::move(next));
    }
    auto noise = make_picture();
    for (auto& pixel : *noise) pixel = static_cast<std::uint16_t>(random() & 0x8003);
    pictures.push_back(std::move(noise));
    pictures.push_back(std::make_unique<Picture>(*pictures.back()));

    for (std::size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE("picture " + std::to_string(k));
        const Picture* previous = k == 0 ? nullptr : pictures[k - 1].get();
        const encoder::RecordBytes small = small_record(previous, *pictures[k]);
        const ChunkSizes small_sizes = chunk_sizes(small);
        const ChunkSizes usual_sizes = chunk_sizes(usual_record(previous, *pictures[k]));
        ASSERT_EQ(small_sizes.banks, usual_sizes.banks);
        for (std::size_t c = 0; c < small_sizes.sizes.size(); ++c)
            EXPECT_LE(small_sizes.sizes[c], usual_sizes.sizes[c])
                << "bank " << small_sizes.banks[c];
        const Picture picture = decoded(small, previous);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end() - 1, pictures[k]->begin()));
    }
}

} // namespace
} // namespace kafto::testing
