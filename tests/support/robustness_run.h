// SPDX-License-Identifier: MIT
// Whole runs of the real binary over images that may be hostile, checked from the outside:
// the run must end cleanly, say exactly what the loader's verdict on each image makes it say,
// leave nothing behind when it fails, and write a file whose frames the decoder rebuilds as
// the loads leave the two frame buffers.
#pragma once

#include "support/run_binary.h"
#include "support/run_model.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kafto::testing {

struct Outcome {
    bool completed = false; // the run wrote its file (exit status 0)
    std::string message;    // the status message that ended a failed run, else empty
    std::string fault;      // the first check that failed, empty when every check held
};

// Writes the images into `dir` (which must be empty), runs kafto over all of them ("*" into
// OUT.FLI), checks the run against the run model, and empties the folder again. Each image's
// name is a bare upper-case name ending in .TGA; the names sort in the order given.
//  - no signal, no time-out, exit status 0 or 1; on standard error, the failed image's name
//    and why, as the loader says it, or after a complete run warnings only;
//  - standard output exactly the banner, the progress lines and, for the first image that
//    fails to load, the loader's diagnostic lines and status message;
//  - on success: OUT.FLI alone beside the inputs, decoding with the decoder to the model's
//    pictures;
//  - on failure: only the inputs left.
Outcome run_and_check(const ScratchDir& dir, const std::vector<RunImage>& images, bool pingpong,
                      std::chrono::seconds timeout = std::chrono::seconds{20});

} // namespace kafto::testing
