// SPDX-License-Identifier: MIT
#include "kafto/run.h"

#include "encoder/encoder.h"
#include "format/records.h"
#include "images/targa/targa.h"
#include "kafto/messages.h"
#include "kafto/name_order.h"
#include "kafto/pipeline.h"
#include "kafto/platform.h"
#include "system/names.h"
#include "system/output_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>

namespace kafto::program {

namespace {

constexpr std::array<std::string_view, 4> image_extensions = {".TGA", ".PNG", ".JPG", ".JPEG"};

// Extensions of video and picture files other tools write, which an output name may be given
// in the belief that kafto writes such a file.
constexpr std::array<std::string_view, 14> other_media_extensions = {
    ".MP4",  ".M4V", ".MOV",  ".MKV",  ".WEBM", ".AVI", ".MPG",
    ".MPEG", ".GIF", ".APNG", ".WEBP", ".BMP",  ".TIF", ".TIFF"};

// Everything one run holds, from the output's opening to its commit.
struct RunState {
    RunState(const Settings& s, std::FILE* c) : console(c), settings(s) {}

    std::FILE* console;
    const Settings& settings;
    std::vector<std::string> input_names;
    bool nothing_matched = false;
    format::FileHeader file_header;
    system::OutputFile file;
    // What standard error says after a complete run, one line each.
    std::vector<std::string> warnings;
    CutImages cut_images;
};

// The extension of the name's last component that is one of `extensions`, in any case;
// empty when there is none.
template <std::size_t N>
std::string_view extension_among(std::string_view name,
                                 const std::array<std::string_view, N>& extensions) {
    for (std::string_view ext : extensions)
        if (name.size() >= ext.size() && same_name(name.substr(name.size() - ext.size()), ext))
            return name.substr(name.size() - ext.size());
    return {};
}

// True when the name ends in the extension of an image kind a run reads, in any case.
bool has_image_extension(std::string_view name) {
    return !extension_among(name, image_extensions).empty();
}

[[noreturn]] void cant_open_output(RunState& run, const std::string& reason) {
    error(run.console,
          "Can't open " + console_name(run.console, run.settings.outfilename) + " for output.",
          reason);
}

// A link that leads to an image is refused as the open would be: the user asked to write
// where an image lies.
void open_output(RunState& run) {
    const std::string& out = run.settings.outfilename;
    if (!run.file.open(out)) cant_open_output(run, "can't write " + out + ": " + run.file.reason());
    if (has_image_extension(run.file.link_target_name()))
        cant_open_output(run, "can't write " + out + ": it is a link to " +
                                  run.file.link_target_name() + ", an image");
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
    run.nothing_matched = run.input_names.empty();
    if (run.nothing_matched) run.input_names.emplace_back();
}

// The output must never take the place of an image, nor look like one to the next search,
// and a link as its name must not lead to one of the inputs.
void check_output_name(RunState& run) {
    const std::string& out = run.settings.outfilename;
    bool replaces_image = has_image_extension(system::split_last_component(out).second);
    system::FileId out_id;
    if (!replaces_image && run.file.replaced_file(out_id)) {
        replaces_image =
            std::any_of(run.input_names.begin(), run.input_names.end(), [&](const auto& name) {
                system::FileId id;
                return system::file_id(name, id) && id == out_id;
            });
    }
    if (!replaces_image) return;
    if (!run.file.link_target_name().empty())
        cant_open_output(run, "can't write " + out + ": it is a link to " +
                                  run.file.link_target_name() + ", one of the images read");
    const std::string_view ext = extension_among(out, image_extensions);
    error(run.console,
          "Can't use " + console_name(run.console, out) + " for output: it would replace an image.",
          "can't use " + out + " for output: " +
              (ext.empty()
                   ? std::string("it is one of the images read")
                   : "its extension " + std::string(ext) +
                         " is an image's, and kafto writes no image; name it " +
                         std::string(out.substr(0, out.size() - ext.size())) + ".FLI, say"));
}

// Dithering spreads each channel over the two levels around it, the nearest and the next,
// so with /dither, /round has nothing left to do.
targa::Conversion conversion(const Settings& settings) {
    if (settings.dither) return targa::Conversion::dithered;
    if (settings.round) return targa::Conversion::nearest;
    return targa::Conversion::top_bits;
}

// The console line stays the one of every failed write; when another program took the name
// meanwhile, standard error says so, since the user would otherwise look for a full disk.
void finish_file(RunState& run) {
    const auto header = format::write_file_header(run.file_header);
    if (run.file.write_at(0, header) && run.file.commit()) return;
    const std::string& out = run.settings.outfilename;
    if (run.file.fault() == system::OutputFault::replaced)
        status_error(run.console, Status::cant_write,
                     out + ": another program wrote it while this run did; that program's file "
                           "is left in place");
    status_error(run.console, Status::cant_write, "can't write " + out + ": " + run.file.reason());
}

// When the pattern matched nothing: what it became, and where the images are, the
// extension they have when the run added .TGA.
std::string nothing_matched(const Settings& settings) {
    const std::string& typed = settings.input_as_typed;
    const std::string& pattern = settings.infilename;
    if (typed.empty()) return std::string(no_images_named);
    std::string reason = "'" + typed + "' matches no file";
    const bool tga_added = pattern.size() == typed.size() + 4 && pattern.ends_with(".TGA");
    if (pattern != typed) reason += ": the pattern is " + pattern;
    if (tga_added) {
        reason += " (.TGA is added to a name without an extension)";
        platform::FindRecord record;
        const std::string any = pattern.substr(0, pattern.size() - 4) + ".*";
        for (int found = platform::findfirst(any, record); found == 0;
             found = platform::findnext(record)) {
            const std::string_view ext = extension_among(record.name, image_extensions);
            if (ext.empty()) continue;
            std::string lower(ext);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
            return reason + "; write '" + typed + lower + "'";
        }
    }
    if (typed.size() > 1 && typed.front() == '-') reason += "; kafto's options begin with '/'";
    return reason;
}

// The warnings the names call for before any frame is made.
void warn_of_names(RunState& run) {
    const Settings& settings = run.settings;
    if (!settings.natural && !run.nothing_matched) {
        if (const auto difference = natural_order_difference(run.input_names))
            run.warnings.push_back(difference->first + " comes before " + difference->second +
                                   ": the names sort by their bytes; pad the numbers with zeros, "
                                   "or give /natural");
    }
    const std::string_view out_file = system::split_last_component(settings.outfilename).second;
    const std::string_view typed_file =
        system::split_last_component(settings.output_as_typed).second;
    if (out_file.starts_with('.') && !typed_file.starts_with('.'))
        run.warnings.push_back("the output is " + settings.outfilename +
                               ", a hidden file, as no output name was given: name it after "
                               "the images, as in kafto 'anim*.png' show");
    if (const std::string_view ext = extension_among(out_file, other_media_extensions);
        !ext.empty())
        run.warnings.push_back(settings.outfilename + " holds kafto's own animation format, not " +
                               std::string(ext.substr(1)) +
                               ": kafto-view turns it into other files (kafto-view --help)");
}

void warn_of_cut_images(RunState& run) {
    const CutImages& cut = run.cut_images;
    if (cut.count == 0) return;
    const std::string images =
        cut.count == 1 ? "1 image is" : std::to_string(cut.count) + " images are";
    run.warnings.push_back(images +
                           " larger than the 640 \u00d7 480 frame and cut to its "
                           "top-left part (the first: " +
                           cut.first + ", " + std::to_string(cut.first_width) + " \u00d7 " +
                           std::to_string(cut.first_height) + "); /fit scales them to the frame");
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

void make_animation(const Settings& settings, std::FILE* console, int threads, std::FILE* errors) {
    say(console, banner);
    RunState run(settings, console);
    open_output(run);
    collect_names(run);
    std::sort(run.input_names.begin(), run.input_names.end(),
              settings.natural ? natural_order_before : byte_order_before);
    check_output_name(run);
    const std::vector<std::size_t> order = frame_order(run.input_names.size(), settings.pingpong);
    if (order.size() - 1 > max_delta_frames)
        error(console, "Too many input files.",
              std::to_string(run.input_names.size()) + " images make " +
                  std::to_string(order.size() - 1) +
                  " frames after the first, more than the 65535 the file header can count");
    warn_of_names(run);

    run.file_header.speed = static_cast<std::uint16_t>(settings.speed);
    const images::Placement placement =
        settings.fit ? images::Placement::fit : images::Placement::automatic;
    try {
        write_frames({run.input_names, order, console, run.file, run.file_header, placement,
                      settings.smallest, settings.outfilename, &run.cut_images,
                      conversion(settings)},
                     threads, [&] { finish_file(run); });
    } catch (RunEnd& end) {
        if (run.nothing_matched) end.reason = nothing_matched(settings);
        throw;
    }
    warn_of_cut_images(run);
    for (const std::string& warning : run.warnings) tell(errors, warning);
}

int run(std::span<const std::string> args, std::FILE* console, std::FILE* errors) {
    return run(args, console, platform::available_cpus(), errors);
}

int run(std::span<const std::string> args, std::FILE* console, int threads, std::FILE* errors) {
    try {
        if (args.empty()) usage_error(console, no_images_named);
        const Settings settings = read_command_line(args, console);
        for (const std::string& notice : settings.notices) tell(errors, notice);
        make_animation(settings, console, threads, errors);
        return 0;
    } catch (const RunEnd& end) {
        if (!end.reason.empty()) tell(errors, end.reason);
        return end.status;
    } catch (const std::bad_alloc&) {
        say(console, "Can't allocate memory\n");
        tell(errors, "out of memory");
        return 1;
    }
}

} // namespace kafto::program
