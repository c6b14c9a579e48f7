// SPDX-License-Identifier: MIT
// Whole runs of the tool from fuzz input: one to four Targa files in a scratch folder, run
// through kafto's program as the command line would run them, the animation file read
// back with the decoder. Beyond the sanitizers it checks that
//  - a run ends with status 0 and the output file, or with status 1 and nothing but the
//    inputs left in the folder;
//  - the console shows the banner and the run model's lines, nothing else;
//  - every frame decodes to the run model's picture (pixel 307,199 aside);
//  - the file header holds the frame count and the speed the command line asked for.
//
// Input: byte 0 holds the options (bit 0 ping-pong, bits 1 to 7 the speed), then the image
// files separated by "#NEXT#"; the fourth image takes everything after the third separator.
// tests/fixtures/robustness/make_fuzz_run_seeds.py makes the seeds in corpus/fuzz_run/.
#include "decoder/decoder.h"
#include "kafto/run.h"
#include "support/bytes.h"
#include "support/console.h"
#include "support/run_binary.h"
#include "support/run_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace kafto;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view separator = "#NEXT#";
constexpr std::size_t max_images = 4;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_run: %s\n", what);
    std::abort();
}

// One folder for the whole process (in TMPDIR, else /tmp), emptied after every input. The
// folder itself may outlive the process, which libFuzzer does not always end with exit().
testing::ScratchDir& scratch() {
    static kafto::testing::ScratchDir dir;
    return dir;
}

struct Input {
    bool pingpong = false;
    int speed = 0;
    std::vector<std::span<const std::uint8_t>> images;
};

Input parse(std::span<const std::uint8_t> data) {
    Input input;
    input.pingpong = (data[0] & 1) != 0;
    input.speed = data[0] >> 1;
    const std::string_view rest(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
    std::size_t start = 0;
    while (input.images.size() + 1 < max_images) {
        const std::size_t end = rest.find(separator, start);
        if (end == std::string_view::npos) break;
        input.images.push_back(data.subspan(1 + start, end - start));
        start = end + separator.size();
    }
    input.images.push_back(data.subspan(1 + start));
    return input;
}

std::string image_name(std::size_t k) {
    return (scratch().path() / (std::string(1, char('A' + k)) + ".TGA")).string();
}

void run_input(const Input& input) {
    const std::size_t n = input.images.size();
    for (std::size_t k = 0; k < n; ++k) kafto::testing::write_bytes(image_name(k), input.images[k]);
    const fs::path out = scratch().path() / "OUT.FLI";

    std::vector<std::string> args;
    if (input.pingpong) args.push_back("/pp");
    args.push_back("/speed=" + std::to_string(input.speed));
    args.push_back("--");
    args.push_back((scratch().path() / "*").string());
    args.push_back((scratch().path() / "OUT").string());
    kafto::testing::Console console;
    const int status = program::run(args, console.file.get());

    // The run model's frames, checked against those the decoder rebuilds from the file.
    const std::vector<std::uint8_t> file =
        status == 0 ? kafto::testing::read_bytes(out) : std::vector<std::uint8_t>{};
    decoder::Reader reader(file);
    format::FileHeader header;
    decoder::Error error;
    if (status == 0) check(reader.read_header(header, error), "the file header is malformed");
    std::vector<kafto::testing::RunImage> images;
    for (std::size_t k = 0; k < n; ++k)
        images.push_back({image_name(k), {input.images[k].begin(), input.images[k].end()}});
    const std::vector<std::size_t> order = kafto::testing::model_frame_order(n, input.pingpong);
    static Picture decoded;
    const kafto::testing::ModelRun model = kafto::testing::model_run(
        images, order, [&](std::size_t, const Picture& picture, const Picture&) {
            if (status != 0) return;
            decoder::FrameInfo info;
            check(reader.next_frame(decoded, info, error) == decoder::Reader::Next::frame,
                  "a frame record is missing or malformed");
            check(kafto::testing::same_but_last_pixel(decoded, picture),
                  "a frame differs from the loaded picture");
        });
    check(status == model.exit_status(), "unexpected exit status");
    check(console.text() == kafto::testing::banner_text + model.console, "unexpected console text");

    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < n; ++k) inputs.push_back(fs::path(image_name(k)).filename());
    if (status == 0) {
        decoder::FrameInfo info;
        check(reader.next_frame(decoded, info, error) == decoder::Reader::Next::end,
              "more frame records than frames, or counts that do not add up");
        check(header.frames == order.size() - 1, "header frame count");
        check(header.speed == input.speed, "header speed");
        inputs.push_back("OUT.FLI");
        std::sort(inputs.begin(), inputs.end());
    }
    check(scratch().names() == inputs, "the folder holds other files than the inputs and output");

    for (const auto& name : inputs) fs::remove(scratch().path() / name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    run_input(parse(std::span<const std::uint8_t>(data, size)));
    return 0;
}
