// SPDX-License-Identifier: MIT
// The reference model of a whole run, worked out from what a run is meant to do rather than
// from how the pipeline does it: the images loaded one after the other in the run's frame
// order, each by the reader its content calls for, alternately into two frame buffers that
// start cleared, with one loader state carried from each load to the next. It gives the
// console text a run must print and the picture of every frame it must write. The thread
// tests, the robustness runs and the fuzz target hold real runs against it.
#pragma once

#include "common/frame.h"
#include "common/status.h"
#include "support/bytes.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kafto::testing {

// One input of a run: the name the run prints for it and the file's bytes, or the status
// with which the run fails to open or read it.
struct RunImage {
    std::string name;
    Bytes bytes;
    Status read_status = Status::ok;
};

// The images of each frame in file order for `count` images: forward, with ping-pong back
// again to the second image, then the first once more as the ring frame.
std::vector<std::size_t> model_frame_order(std::size_t count, bool pingpong);

struct ModelRun {
    std::string console;         // every line after the banner
    Status failure = Status::ok; // the status of the image that ended the run early
    // That image's line on standard error, "kafto: NAME: why\n", when its load said why.
    std::string error_line;
    int exit_status() const { return failure == Status::ok ? 0 : 1; }
};

// Called for frame k with its picture and the frame buffer of frame k - 1 (cleared for the
// first frame), before the next image is loaded.
using ModelFrame =
    std::function<void(std::size_t k, const Picture& picture, const Picture& previous)>;

ModelRun model_run(std::span<const RunImage> images, std::span<const std::size_t> order,
                   const ModelFrame& frame = {});

// The frames agree but for the frame's last pixel, which the file format leaves uncoded.
bool same_but_last_pixel(const Picture& a, const Picture& b);

} // namespace kafto::testing
