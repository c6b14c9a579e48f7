#include "driver/run.h"

#include "common/frame.h"
#include "driver/messages.h"
#include "driver/platform.h"
#include "encoder/encoder.h"
#include "targa/targa.h"

#include <algorithm>
#include <memory>
#include <new>

namespace kafto::driver {

namespace {

// Everything one run holds, from the output's opening to its commit.
struct RunState {
    RunState(const Settings& s, std::FILE* c) : console(c), settings(s) {}

    std::FILE* console;
    const Settings& settings;
    // The two frame buffers. Each image goes straight into one of them and the other holds
    // the frame coded before it; pixels outside an image's visible area keep what that
    // buffer held, the image two frames back. Both start cleared to 0 (value-initialised).
    std::unique_ptr<Picture> zqwords24 = std::make_unique<Picture>();
    std::unique_ptr<Picture> zqwords24old = std::make_unique<Picture>();
    int toggle = 0;
    std::vector<std::string> wfiles;
    encoder::FileHeader flihead;
    platform::OutputFile file;
    targa::LoaderState loader;
    std::vector<std::uint8_t> record; // the frame record being written, reused
};

targa::LoadResult read_and_load(const std::string& name, PictureSpan dest,
                                targa::LoaderState& loader) {
    std::vector<std::uint8_t> bytes;
    const int status =
        platform::read_image_file(name, targa::header_size, targa::bytes_needed, bytes);
    if (status != 0) return {static_cast<targa::Status>(status), {}};
    return targa::zqtgaview(bytes, dest, loader);
}

// Loads one image into dest. A bad image ends the run with the loader's diagnostic lines
// and then its status message.
void load_image(RunState& run, const std::string& name, Picture& dest) {
    targa::LoadResult result;
    try {
        result = read_and_load(name, dest, run.loader);
    } catch (const std::bad_alloc&) {
        result = {targa::Status::cant_allocate, {}};
    }
    if (result.status == targa::Status::ok) return;
    say(run.console, result.diagnostic);
    tgaerror(run.console, static_cast<int>(result.status));
}

void write_record(RunState& run, std::span<const std::uint8_t> bytes) {
    if (!run.file.append(bytes)) tgaerror(run.console, static_cast<int>(targa::Status::cant_write));
}

void say_reading(RunState& run, const std::string& name) {
    say(run.console, "Reading ");
    say(run.console, name);
    say(run.console, " ");
}

// The first frame: the file header as it stands after this frame, then the frame record.
// The header is written again, complete, when the run ends.
void compress_header(RunState& run, const std::string& name) {
    say_reading(run, name);
    load_image(run, name, *run.zqwords24);
    say(run.console, "compressing... \n");
    run.flihead.speed = static_cast<std::uint16_t>(run.settings.speed);
    run.record.clear();
    run.flihead.size += encoder::code_first_frame(*run.zqwords24, run.record);
    const auto header = encoder::serialise_file_header(run.flihead);
    write_record(run, header);
    write_record(run, run.record);
}

void compress_screens(RunState& run, const std::string& name, const Picture& previous,
                      Picture& current) {
    load_image(run, name, current);
    say_reading(run, name);
    say(run.console, "compressing... \n");
    run.record.clear();
    run.flihead.size += encoder::code_delta_frame(previous, current, run.record);
    write_record(run, run.record);
    ++run.flihead.frames;
}

void delta_frame(RunState& run, std::size_t image) {
    Picture& a = *run.zqwords24;
    Picture& b = *run.zqwords24old;
    if (run.toggle == 1) {
        compress_screens(run, run.wfiles[image], a, b);
    } else {
        compress_screens(run, run.wfiles[image], b, a);
    }
    run.toggle = (run.toggle + 1) % 2;
}

void open_output(RunState& run) {
    if (run.file.open(run.settings.outfilename)) return;
    error(run.console, "Can't open " + run.settings.outfilename + " for output.");
}

// Every matching name, as the search found them; the empty name alone when nothing matched,
// so that the first load reports it. The temporary output file never counts as an input.
void collect_names(RunState& run) {
    platform::FindRecord record;
    const platform::FileId temp = run.file.temporary_id();
    for (int found = platform::findfirst(run.settings.infilename, record); found == 0;
         found = platform::findnext(record)) {
        platform::FileId id;
        if (platform::file_id(record.name, id) && id == temp) continue;
        run.wfiles.push_back(record.name);
    }
    if (run.wfiles.empty()) run.wfiles.emplace_back();
}

// Byte order of the upper-cased names, so that the order does not depend on the case the
// files happen to have (A10.TGA before A2.TGA, a1.tga before A2.TGA); equal keys fall back to
// the names as found, which keeps the order total.
bool sort_function(const std::string& a, const std::string& b) {
    const std::string ua = upstr(a);
    const std::string ub = upstr(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

// The output must never take the place of an image, nor look like one to the next search.
void check_output_name(RunState& run) {
    const std::string& out = run.settings.outfilename;
    const std::string_view last = platform::split_last_component(out).second;
    bool replaces_image = last.size() >= 4 && same_name(last.substr(last.size() - 4), ".TGA");
    platform::FileId out_id;
    if (!replaces_image && platform::file_id(out, out_id)) {
        replaces_image = std::any_of(run.wfiles.begin(), run.wfiles.end(), [&](const auto& name) {
            platform::FileId id;
            return platform::file_id(name, id) && id == out_id;
        });
    }
    if (replaces_image)
        error(run.console, "Can't use " + out + " for output: it would replace an image.");
}

void finish_file(RunState& run) {
    const auto header = encoder::serialise_file_header(run.flihead);
    if (!run.file.write_at(0, header) || !run.file.commit())
        tgaerror(run.console, static_cast<int>(targa::Status::cant_write));
}

} // namespace

std::vector<std::size_t> frame_order(std::size_t count, bool pingpong) {
    std::vector<std::size_t> order;
    if (count == 0) return order;
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    if (pingpong)
        for (std::size_t i = count - 1; i-- > 1;) order.push_back(i);
    order.push_back(0); // the ring frame
    return order;
}

void makefli(const Settings& settings, std::FILE* console) {
    say(console, banner);
    RunState run(settings, console);
    open_output(run);
    collect_names(run);
    std::sort(run.wfiles.begin(), run.wfiles.end(), sort_function);
    check_output_name(run);
    const std::vector<std::size_t> order = frame_order(run.wfiles.size(), settings.pingpong);
    if (order.size() - 1 > max_delta_frames) error(console, "Too many input files.");

    compress_header(run, run.wfiles[order[0]]);
    run.toggle = 1;
    for (std::size_t k = 1; k < order.size(); ++k) delta_frame(run, order[k]);
    finish_file(run);
}

int run(std::span<const std::string> args, std::FILE* console) {
    try {
        if (args.empty()) dotitle(console);
        const Settings settings = checkcommandline(args, console);
        makefli(settings, console);
        return 0;
    } catch (const RunEnd& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        say(console, "Can't allocate memory\n");
        return 1;
    }
}

} // namespace kafto::driver
