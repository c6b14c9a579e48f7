// SPDX-License-Identifier: MIT
#include "kafto/batch_writer.h"

#include "kafto/messages.h"

#include <exception>

namespace kafto::program {

void BatchWriter::begin() {
    say(run_.console, "Reading " + console_name(run_.console, name(0)) + " ");
}

void BatchWriter::say_line(std::size_t k) {
    if (k == 0) return say(run_.console, "compressing... \n");
    line_ = "Reading ";
    line_ += console_name(run_.console, name(k));
    line_ += " compressing... \n";
    say(run_.console, line_);
}

// The batch's records go out in one write, which costs far less than a write for each (two
// when its first frame was coded last, its record after the others'); the file header as it
// stands after the first frame goes before that frame's record (it is written again,
// complete, at the end). Returns how many of the frames are wholly in the file: all of them
// unless a write failed.
std::size_t BatchWriter::append_records(const Batch& b) {
    for (std::size_t i = 0; i < b.coded.size(); ++i) {
        const std::size_t k = b.frames.first + i;
        written_.frame_written(b.coded[i].visible);
        run_.file_header.size += b.coded[i].packet_bytes;
        if (k == 0 && !run_.file.append(format::write_file_header(run_.file_header))) return 0;
        if (k > 0) ++run_.file_header.frames;
    }
    std::size_t whole = 0;
    while (whole < b.coded.size()) {
        // Frames whole to end - 1 lie back to back.
        std::size_t end = whole + 1;
        while (end < b.coded.size() && b.coded[end].record_begin == b.coded[end - 1].record_end)
            ++end;
        const std::size_t begin = b.coded[whole].record_begin;
        const std::uint64_t start = run_.file.size();
        const auto bytes = std::span(b.records).subspan(begin, b.coded[end - 1].record_end - begin);
        if (!run_.file.append(bytes)) {
            const std::uint64_t kept = run_.file.size() - start;
            // The last record did not fit, so this stops before it.
            while (b.coded[whole].record_end - begin <= kept) ++whole;
            return whole;
        }
        whole = end;
    }
    return whole;
}

// The frames' records, then each frame's line; then, if the batch ended early, the run ends
// as a run of one frame after the other ends there. A failed write ends it after the line of
// the frame whose record did not fit, as if each record were written after its line.
void BatchWriter::write(const Batch& b) {
    const std::size_t whole = b.coded.empty() ? 0 : append_records(b);
    for (std::size_t i = 0; i < whole; ++i) {
        say_line(b.frames.first + i);
        note_cut_image(b.frames.first + i, b.coded[i]);
    }
    if (whole < b.coded.size()) {
        say_line(b.frames.first + whole);
        status_error(run_.console, Status::cant_write,
                     "can't write " + std::string(run_.output_name) + ": " + run_.file.reason());
    }
    if (b.stop == Stop::code_failed) {
        say_line(b.next_frame());
        std::rethrow_exception(b.failure);
    }
    if (b.stop == Stop::load_failed) {
        if (b.failure) std::rethrow_exception(b.failure);
        end_with_failed_load(b);
    }
    written_.batch_written(b.pixel, b.computation);
}

// The console lines of the load as before; standard error names the file and says why.
void BatchWriter::end_with_failed_load(const Batch& b) {
    const targa::LoadResult& failed = b.failed_load;
    say(run_.console, failed.diagnostic);
    // Every load that fails says why; the empty name is the search that found nothing,
    // which the run tells in its own words.
    status_error(run_.console, failed.status, name(b.next_frame()) + ": " + failed.detail);
}

// Each image once: frame k shows image k in the forward pass, the others show them again.
void BatchWriter::note_cut_image(std::size_t k, const CodedFrame& frame) {
    if (!run_.cut_images || k >= run_.input_names.size()) return;
    if (frame.width <= frame_width && frame.height <= frame_height) return;
    CutImages& cut = *run_.cut_images;
    if (cut.count++ == 0) {
        cut.first = name(k);
        cut.first_width = frame.width;
        cut.first_height = frame.height;
    }
}

} // namespace kafto::program
