// Whole runs of the tool from fuzz input: one to four Targa files in a scratch folder, run
// through the driver as the command line would run them, the animation file read back with
// the player. Beyond the sanitizers it checks that
//  - a run ends with status 0 and the output file, or with status 1 and nothing but the
//    inputs left in the folder;
//  - the console shows the banner, a progress line per frame and, for a bad image, the
//    loader's diagnostic lines and status message, nothing else;
//  - every frame decodes to the frame buffer as the load left it (pixel 307,199 aside): the
//    images go alternately into two buffers that start cleared, in the run's frame order,
//    the run-length state carried from one load to the next;
//  - the file header holds the frame count and the speed the command line asked for.
//
// Input: byte 0 holds the options (bit 0 ping-pong, bits 1 to 7 the speed), then the image
// files separated by "#NEXT#"; the fourth image takes everything after the third separator.
// tests/fixtures/robustness/make_fuzz_run_seeds.py makes the seeds in corpus/fuzz_run/.
#include "driver/run.h"
#include "player/player.h"
#include "targa/targa.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

using namespace kafto;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view separator = "#NEXT#";
constexpr std::size_t max_images = 4;
constexpr std::string_view banner = "\nKAFTO 0.5b\n\n";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_run: %s\n", what);
    std::abort();
}

// One folder for the whole process (in TMPDIR, else /tmp), emptied after every input. The
// folder itself may outlive the process, which libFuzzer does not always end with exit().
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string name = (fs::temp_directory_path() / "kafto-fuzz-run.XXXXXX").string();
        check(mkdtemp(name.data()) != nullptr, "cannot make the scratch folder");
        dir = name;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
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
    return (scratch().dir / (std::string(1, char('A' + k)) + ".TGA")).string();
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write an input file");
    check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write");
    check(std::fclose(f) == 0, "cannot close an input file");
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Console {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    ~Console() { std::free(text); }
};

// The images in file order: forward, backward again with ping-pong, the first as ring frame.
std::vector<std::size_t> playing_order(std::size_t n, bool pingpong) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    if (pingpong && n >= 3)
        for (std::size_t i = n - 2; i >= 1; --i) order.push_back(i);
    order.push_back(0);
    return order;
}

bool same_but_last_pixel(const Picture& a, const Picture& b) {
    return std::equal(a.begin(), a.end() - 1, b.begin());
}

std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch().dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void run_input(const Input& input) {
    const std::size_t n = input.images.size();
    for (std::size_t k = 0; k < n; ++k) write_bytes(image_name(k), input.images[k]);
    const fs::path out = scratch().dir / "OUT.FLI";

    std::vector<std::string> args;
    if (input.pingpong) args.push_back("/pp");
    args.push_back("/speed=" + std::to_string(input.speed));
    args.push_back("--");
    args.push_back((scratch().dir / "*").string());
    args.push_back((scratch().dir / "OUT").string());
    int status = 0;
    std::string console;
    {
        Console c;
        check(c.file != nullptr, "open_memstream failed");
        status = driver::run(args, c.file);
        std::fclose(c.file);
        console.assign(c.text, c.size);
    }

    // The loads the run should have made, into two buffers in turn, checked against the
    // frames the player rebuilds from the file.
    static Picture buffers[2];
    static Picture decoded;
    buffers[0].fill(0);
    buffers[1].fill(0);
    decoded.fill(0);
    targa::LoaderState state;
    const std::vector<std::uint8_t> file =
        status == 0 ? read_bytes(out) : std::vector<std::uint8_t>{};
    player::Reader reader(file);
    player::FileHeader header;
    player::Error error;
    if (status == 0) check(reader.read_header(header, error), "the file header is malformed");

    std::string expected(banner);
    int expected_status = 0;
    const std::vector<std::size_t> order = playing_order(n, input.pingpong);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string name = image_name(order[k]);
        const std::string reading = "Reading " + name + " ";
        Picture& dest = buffers[k % 2];
        if (k == 0) expected += reading;
        const targa::LoadResult load = targa::load_image(input.images[order[k]], dest, state);
        if (load.status != kafto::Status::ok) {
            expected += load.diagnostic;
            expected += kafto::status_message(load.status);
            expected_status = 1;
            break;
        }
        if (k != 0) expected += reading;
        expected += "compressing... \n";
        if (status != 0) continue;
        player::FrameInfo info;
        check(reader.next_frame(decoded, info, error) == player::Reader::Next::frame,
              "a frame record is missing or malformed");
        check(same_but_last_pixel(decoded, dest), "a frame differs from the loaded picture");
    }
    check(status == expected_status, "unexpected exit status");
    check(console == expected, "unexpected console text");

    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < n; ++k) inputs.push_back(fs::path(image_name(k)).filename());
    if (status == 0) {
        player::FrameInfo info;
        check(reader.next_frame(decoded, info, error) == player::Reader::Next::end,
              "more frame records than frames, or counts that do not add up");
        check(header.frames == order.size() - 1, "header frame count");
        check(header.speed == input.speed, "header speed");
        inputs.push_back("OUT.FLI");
        std::sort(inputs.begin(), inputs.end());
    }
    check(folder_names() == inputs, "the folder holds other files than the inputs and output");

    for (const auto& name : inputs) fs::remove(scratch().dir / name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    run_input(parse(std::span<const std::uint8_t>(data, size)));
    return 0;
}
