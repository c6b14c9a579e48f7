#include "driver/run.h"

#include "driver/messages.h"
#include "driver/pipeline.h"
#include "driver/platform.h"
#include "encoder/encoder.h"
#include "system/names.h"
#include "system/output_file.h"
#include "targa/targa.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>

namespace kafto::driver {

namespace {

constexpr std::array<std::string_view, 4> image_extensions = {".TGA", ".PNG", ".JPG", ".JPEG"};

// Everything one run holds, from the output's opening to its commit.
struct RunState {
    RunState(const Settings& s, std::FILE* c) : console(c), settings(s) {}

    std::FILE* console;
    const Settings& settings;
    std::vector<std::string> input_names;
    encoder::FileHeader file_header;
    system::OutputFile file;
};

// True when the name ends in the extension of an image kind a run reads, in any case.
bool has_image_extension(std::string_view name) {
    return std::any_of(image_extensions.begin(), image_extensions.end(), [&](std::string_view ext) {
        return name.size() >= ext.size() && same_name(name.substr(name.size() - ext.size()), ext);
    });
}

[[noreturn]] void cant_open_output(RunState& run) {
    error(run.console,
          "Can't open " + console_name(run.console, run.settings.outfilename) + " for output.");
}

// A link that leads to an image is refused as the open would be: the user asked to write
// where an image lies.
void open_output(RunState& run) {
    if (!run.file.open(run.settings.outfilename) ||
        has_image_extension(run.file.link_target_name()))
        cant_open_output(run);
}

// Every matching name, as the search found them; the empty name alone when nothing matched,
// so that the first load reports it. The temporary output file never counts as an input: only
// one with a name in the folder can be found, so only then is each name looked up.
void collect_names(RunState& run) {
    platform::FindRecord record;
    const system::FileId temp = run.file.temporary_id();
    const bool temp_findable = run.file.temporary_is_named();
    for (int found = platform::findfirst(run.settings.infilename, record); found == 0;
         found = platform::findnext(record)) {
        system::FileId id;
        if (temp_findable && system::file_id(record.name, id) && id == temp) continue;
        run.input_names.push_back(record.name);
    }
    if (run.input_names.empty()) run.input_names.emplace_back();
}

// Byte order of the upper-cased names, so that the order does not depend on the case the
// files happen to have (A10.TGA before A2.TGA, a1.tga before A2.TGA); equal keys fall back to
// the names as found, which keeps the order total.
bool input_name_before(const std::string& a, const std::string& b) {
    const std::string ua = upper_case(a);
    const std::string ub = upper_case(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

// The output must never take the place of an image, nor look like one to the next search,
// and a link as its name must not lead to one of the inputs.
void check_output_name(RunState& run) {
    const std::string& out = run.settings.outfilename;
    bool replaces_image = has_image_extension(platform::split_last_component(out).second);
    system::FileId out_id;
    if (!replaces_image && run.file.replaced_file(out_id)) {
        replaces_image =
            std::any_of(run.input_names.begin(), run.input_names.end(), [&](const auto& name) {
                system::FileId id;
                return system::file_id(name, id) && id == out_id;
            });
    }
    if (!replaces_image) return;
    if (!run.file.link_target_name().empty()) cant_open_output(run);
    error(run.console, "Can't use " + console_name(run.console, out) +
                           " for output: it would replace an image.");
}

// The console line stays the one of every failed write; when another program took the name
// meanwhile, standard error says so, since the user would otherwise look for a full disk.
void finish_file(RunState& run) {
    const auto header = encoder::serialise_file_header(run.file_header);
    if (run.file.write_at(0, header) && run.file.commit()) return;
    if (run.file.fault() == system::OutputFault::replaced) {
        std::fprintf(stderr,
                     "kafto: %s: another program wrote it while this run did; that "
                     "program's file is left in place\n",
                     system::shown_name(run.settings.outfilename, system::is_terminal(2)).c_str());
    }
    status_error(run.console, Status::cant_write);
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

void make_animation(const Settings& settings, std::FILE* console, int threads) {
    say(console, banner);
    RunState run(settings, console);
    open_output(run);
    collect_names(run);
    std::sort(run.input_names.begin(), run.input_names.end(), input_name_before);
    check_output_name(run);
    const std::vector<std::size_t> order = frame_order(run.input_names.size(), settings.pingpong);
    if (order.size() - 1 > max_delta_frames) error(console, "Too many input files.");

    run.file_header.speed = static_cast<std::uint16_t>(settings.speed);
    const Placement placement = settings.fit ? Placement::fit : Placement::automatic;
    write_frames(
        {run.input_names, order, console, run.file, run.file_header, placement, settings.smallest},
        threads);
    finish_file(run);
}

int run(std::span<const std::string> args, std::FILE* console) {
    return run(args, console, platform::available_cpus());
}

int run(std::span<const std::string> args, std::FILE* console, int threads) {
    try {
        if (args.empty()) usage_error(console);
        const Settings settings = read_command_line(args, console);
        make_animation(settings, console, threads);
        return 0;
    } catch (const RunEnd& end) {
        return end.status;
    } catch (const std::bad_alloc&) {
        say(console, "Can't allocate memory\n");
        return 1;
    }
}

} // namespace kafto::driver
