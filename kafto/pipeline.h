// SPDX-License-Identifier: MIT
// The frames of a run in file order: each image loaded, placed over what its frame buffer
// held, coded against the frame before it and written, by a given number of threads.
//
// Frame k of the file gets image order[k]. The frame buffers alternate, so frame k's buffer
// is the one frame k - 2 used: it holds image order[k] inside that image's visible area and
// frame k - 2 everywhere else (0 for the first two frames). The frames go in batches of
// consecutive frames, each computed by one thread with buffers of its own, one frame after
// the other as a run of one thread does (kafto/batch.h), and written in order by the calling
// thread (kafto/batch_writer.h); kafto/frame_schedule.h says which thread takes which batch,
// kafto/batch_rules.h when a batch computed ahead of the one before it stands.
#pragma once

#include "encoder/encoder.h"
#include "format/records.h"
#include "images/image_loader.h"
#include "images/targa/convert.h"
#include "kafto/platform.h"
#include "system/output_file.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kafto::program {

// What the written frames leave for standard error: the images larger than the frame, cut
// at its edges, counted once each however many frames show them.
struct CutImages {
    std::size_t count = 0;
    std::string first; // the first one's name
    int first_width = 0;
    int first_height = 0;
};

// What the frames are made of and where they go.
struct FrameRun {
    std::span<const std::string> input_names; // the input names, sorted
    std::span<const std::size_t> order;       // the image of each frame, in file order
    std::FILE* console;
    system::OutputFile& file;        // open and empty
    format::FileHeader& file_header; // with its speed; the frames are counted into it
    images::Placement placement = images::Placement::automatic;
    bool smallest = false;             // the smallest coder (encoder/small_coder.h)
    std::string_view output_name = {}; // as a failed write names it
    CutImages* cut_images = nullptr;   // counted here when given
    targa::Conversion conversion = targa::Conversion::top_bits; // of 8-bit channels
};

// Loads, codes and writes every frame with `threads` threads: the calling thread and
// threads - 1 helpers (five at most; when the first image is PNG or JPEG, which take longer to
// load, eight at most, fewer the larger it is) that compute batches ahead, a bounded number at a
// time, while the calling thread prints and writes the batches in order, computing the next itself
// when no helper has taken it. Each thread keeps to a share of the CPUs the calling thread may use,
// which it has all again at the end. With 1 everything runs on the calling thread, one frame after
// the other. When memory runs short, helpers end, down to the calling thread alone. The file's
// bytes and the console text are the same for every count. The run ends (RunEnd) exactly where
// and as a run of one frame after the other ends: a failed load's lines follow the frames
// before it, and nothing of the frames after it is printed or written. Once every frame is
// written, `finish` (when given) runs on the calling thread while the run's threads and buffers
// are let go on another.
void write_frames(const FrameRun& run, int threads, const std::function<void()>& finish = {});

} // namespace kafto::program
