// SPDX-License-Identifier: MIT
// The writing thread's part of a run: the batches in order, each batch's records in one write
// and its frames' lines, and, when a batch ended early, the end of the run exactly where and as
// a run of one frame after the other ends. It keeps what the written frames left
// (WrittenFrames), which says whether the next batch stands.
#pragma once

#include "kafto/batch.h"
#include "kafto/batch_rules.h"
#include "kafto/pipeline.h"

#include <cstddef>
#include <string>

namespace kafto::program {

class BatchWriter {
  public:
    explicit BatchWriter(const FrameRun& run) : run_(run) {}

    // The first image's line, begun before its load.
    void begin();
    // The batch after the written frames: its records and lines, then the run's end (RunEnd,
    // or the failure's exception) if it ended early.
    void write(const Batch& b);
    const WrittenFrames& written() const { return written_; }

  private:
    const std::string& name(std::size_t k) const { return run_.input_names[run_.order[k]]; }
    void say_line(std::size_t k);
    std::size_t append_records(const Batch& b);
    [[noreturn]] void end_with_failed_load(const Batch& b);
    void note_cut_image(std::size_t k, const CodedFrame& frame);

    const FrameRun& run_;
    WrittenFrames written_;
    std::string line_;
};

} // namespace kafto::program
