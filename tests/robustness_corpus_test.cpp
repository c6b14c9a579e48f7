// SPDX-License-Identifier: MIT
// A corpus of damaged Targa files, made at run time from the committed image fixtures by a
// seeded mutator (bit flips, bytes set to 0 or 255, cuts, header fields set to edge values,
// random bytes) and a sweep of every header field over edge values, each run through the
// real binary: alone, after a sound image, and in the
// middle of a ping-pong sequence. Every run must end with status 0 or 1 and exactly the text
// the loader's verdict gives, never with a signal or a hang, and lose nothing (robustness_run.h).
#include "support/robustness_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t random_mutants = 3000;
constexpr std::uint64_t corpus_seed = 0x6b6166746f2d3031; // any fixed value

// splitmix64: small, and the same sequence on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

struct Source {
    std::string name; // relative to the fixtures folder
    Bytes bytes;
};

std::vector<Source> fixture_images() {
    std::vector<Source> sources;
    const fs::path root = KAFTO_FIXTURES;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        });
        if (!entry.is_regular_file() || ext != ".tga") continue;
        const std::string bytes = testing::read_file(entry.path());
        sources.push_back(
            {entry.path().lexically_relative(root).string(), Bytes(bytes.begin(), bytes.end())});
    }
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.name < b.name; });
    return sources;
}

// Offsets where damage matters most: the header, the ID field, the colour map and the first
// pixel bytes; the rest of the file now and then.
std::size_t pick_offset(Rng& rng, const Bytes& file) {
    const std::size_t id = file.size() > 0 ? file[0] : 0;
    const std::size_t head = std::min(file.size(), 18 + id + 64);
    return rng.below(2) == 0 ? rng.below(head) : rng.below(file.size());
}

struct HeaderField {
    std::size_t offset;
    std::size_t width;
};
// ID length, colour-map type, image type, first entry, map length, entry size, width,
// height, depth, descriptor.
constexpr HeaderField header_fields[] = {{0, 1}, {1, 1},  {2, 1},  {3, 2},  {5, 2},
                                         {7, 1}, {12, 2}, {14, 2}, {16, 1}, {17, 1}};
constexpr std::uint16_t edge_values[] = {
    0,   1,   2,   3,   7,    8,    9,    10,     11,     12,     15,
    16,  24,  31,  32,  33,   0x7F, 0x80, 0xFF,   0x100,  479,    480,
    481, 639, 640, 641, 1023, 1024, 1025, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};

void set_field(Bytes& file, const HeaderField& field, std::uint16_t value) {
    if (field.offset < file.size()) file[field.offset] = static_cast<std::uint8_t>(value);
    if (field.width == 2 && field.offset + 1 < file.size())
        file[field.offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// One mutation of `file`, described in `how` so that a failure can be rebuilt by hand.
Bytes mutate(Rng& rng, const Bytes& source, std::string& how) {
    Bytes file = source.empty() ? Bytes(1, 0) : source;
    switch (rng.below(6)) {
    case 0: {
        const std::size_t at = pick_offset(rng, file);
        const int bit = static_cast<int>(rng.below(8));
        file[at] ^= static_cast<std::uint8_t>(1u << bit);
        how = "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped";
        break;
    }
    case 1: {
        const std::size_t at = pick_offset(rng, file);
        file[at] = rng.below(2) == 0 ? 0 : 255;
        how = "byte " + std::to_string(at) + " set to " + std::to_string(file[at]);
        break;
    }
    case 2: {
        // Often right at or around a boundary: the header's end, the ID field's, the map's.
        const std::size_t id = file[0];
        const std::size_t map = file.size() >= 8 ? (file[5] | file[6] << 8) * (file[7] / 8u) : 0;
        const std::size_t marks[] = {0, 1, 17, 18, 19, 18 + id, 18 + id + map, 18 + id + map + 1};
        std::size_t length =
            rng.below(2) == 0 ? marks[rng.below(std::size(marks))] : rng.below(file.size());
        length = std::min(length, file.size() - 1);
        file.resize(length);
        how = "cut to " + std::to_string(length) + " bytes";
        break;
    }
    case 3: {
        const HeaderField& field = header_fields[rng.below(std::size(header_fields))];
        const std::uint16_t value = rng.below(4) == 0
                                        ? static_cast<std::uint16_t>(rng.next())
                                        : edge_values[rng.below(std::size(edge_values))];
        set_field(file, field, value);
        how =
            "header field at " + std::to_string(field.offset) + " set to " + std::to_string(value);
        break;
    }
    case 4: {
        const std::size_t count = 2 + rng.below(15);
        for (std::size_t k = 0; k < count; ++k)
            file[rng.below(file.size())] = static_cast<std::uint8_t>(rng.next());
        how = std::to_string(count) + " random bytes changed";
        break;
    }
    default: {
        // A header field to an edge value and the file cut short: sizes the data cannot fill.
        const HeaderField& field = header_fields[rng.below(std::size(header_fields))];
        const std::uint16_t value = edge_values[rng.below(std::size(edge_values))];
        set_field(file, field, value);
        const std::size_t length = 18 + rng.below(file.size());
        if (length < file.size()) file.resize(length);
        how = "header field at " + std::to_string(field.offset) + " set to " +
              std::to_string(value) + ", cut to " + std::to_string(file.size()) + " bytes";
        break;
    }
    }
    return file;
}

struct Mutant {
    const Source* source;
    Bytes bytes;
    std::string how;
};

constexpr std::size_t sweep_size = std::size(header_fields) * std::size(edge_values);
constexpr std::size_t corpus_size = random_mutants + sweep_size;

// Mutant i: a seeded random mutation, or, past the random ones, one step of a sweep that sets
// every header field to every edge value, each step on the next fixture in turn.
Mutant make_mutant(const std::vector<Source>& sources, std::size_t i) {
    const Source& source = sources[i % sources.size()];
    if (i < random_mutants) {
        Rng rng(corpus_seed ^ (i * 0x100000001b3));
        std::string how;
        Bytes bytes = mutate(rng, source.bytes, how);
        return {&source, std::move(bytes), std::move(how)};
    }
    const std::size_t step = i - random_mutants;
    const HeaderField& field = header_fields[step / std::size(edge_values)];
    const std::uint16_t value = edge_values[step % std::size(edge_values)];
    Bytes bytes = source.bytes;
    set_field(bytes, field, value);
    return {&source, std::move(bytes),
            "header field at " + std::to_string(field.offset) + " set to " + std::to_string(value)};
}

struct Tally {
    std::mutex lock;
    std::map<std::string, std::size_t> outcomes;
    std::vector<std::string> faults;
};

void run_share(const std::vector<Source>& sources, std::size_t first, std::size_t step,
               Tally& tally) {
    testing::ScratchDir dir;
    for (std::size_t i = first; i < corpus_size; i += step) {
        const Mutant mutant = make_mutant(sources, i);
        const Source& source = *mutant.source;
        const Bytes& damaged = mutant.bytes;
        const std::string& how = mutant.how;
        // Alone; after the sound image; between two sound images with ping-pong, so that it is
        // loaded twice, into both buffers, with the run-length state of the loads before.
        std::vector<RunImage> images;
        const int placing = static_cast<int>(i % 3);
        if (placing != 0) images.push_back({"A.TGA", source.bytes});
        images.push_back({"B.TGA", damaged});
        if (placing == 2) images.push_back({"C.TGA", source.bytes});
        const Outcome outcome = run_and_check(dir, images, placing == 2);

        const std::lock_guard guard(tally.lock);
        ++tally.outcomes[outcome.completed ? "completed" : outcome.message];
        if (outcome.fault.empty() || tally.faults.size() >= 20) continue;
        const fs::path kept =
            fs::path(::testing::TempDir()) / ("robustness_mutant_" + std::to_string(i) + ".tga");
        testing::write_file(kept, std::string(damaged.begin(), damaged.end()));
        tally.faults.push_back("mutant " + std::to_string(i) + " of " + source.name + " (" + how +
                               ", placing " + std::to_string(placing) + ", kept as " +
                               kept.string() + "): " + outcome.fault);
    }
}

TEST(MutatedCorpus, EveryRunEndsCleanlyWithTheLoadersVerdict) {
    const std::vector<Source> sources = fixture_images();
    ASSERT_FALSE(sources.empty()) << "no Targa fixtures under " << KAFTO_FIXTURES;

    Tally tally;
    // Two runs at a time, one per core the tests may use.
    std::thread other(run_share, std::cref(sources), 1, 2, std::ref(tally));
    run_share(sources, 0, 2, tally);
    other.join();

    for (const auto& fault : tally.faults) ADD_FAILURE() << fault;
    std::string summary;
    std::size_t total = 0;
    for (const auto& [what, count] : tally.outcomes) {
        summary += "  " + std::to_string(count) + " " + what + (what.ends_with('\n') ? "" : "\n");
        total += count;
    }
    std::cout << corpus_size << " damaged files from " << sources.size() << " fixtures:\n"
              << summary;
    EXPECT_EQ(total, corpus_size);
    // A mutator that only ever broke the header, or never did, would test little.
    EXPECT_GT(tally.outcomes["completed"], corpus_size / 10) << summary;
    EXPECT_GT(total - tally.outcomes["completed"], corpus_size / 10) << summary;
}

} // namespace
} // namespace kafto::testing
