// SPDX-License-Identifier: MIT
// One batch of consecutive frames and its computing by one thread: each image loaded over the
// batch's own picture of two frames before and coded against the frame before it, one frame
// after the other, exactly as a run of one thread does. Computing a batch takes no lock and
// shares nothing with the other threads but the file buffers, which have their own, and the
// pictures of a batch it continues, which it only reads.
#pragma once

#include "encoder/encoder.h"
#include "images/targa/targa.h"
#include "kafto/batch_rules.h"
#include "kafto/file_buffers.h"
#include "kafto/frame_schedule.h"
#include "kafto/pipeline.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kafto::program {

// Why a batch ended before its last frame.
enum class Stop {
    none,
    load_failed,     // the run ends with this load's failure
    code_failed,     // the run ends with the coder's exception, after the frame's line
    cannot_stand,    // computed ahead, it could not load the image before its first frame
    short_of_memory, // computed ahead, or beside helpers, it ran out of memory
    cancelled,       // the run ended meanwhile
};

struct CodedFrame {
    // Its record in Batch::records: in frame order, but for a deferred first frame, which
    // is coded last and so comes after the others.
    std::size_t record_begin = 0;
    std::size_t record_end = 0;
    std::uint32_t packet_bytes = 0;
    targa::Area visible; // where its image showed
    int width = 0;       // the image's size
    int height = 0;
};

struct Batch {
    BatchFrames frames;
    // Frame k's picture, loaded over frame k - 2's, is picture(k).
    std::array<std::unique_ptr<Picture>, 2> pictures;
    encoder::RecordBytes records; // of the coded frames, back to back
    std::vector<CodedFrame> coded;
    CarriedPixel pixel = CarriedPixel::guessed();
    bool ahead = false;            // computed ahead, from pictures it made itself or copied
    std::uint64_t computation = 0; // the number of the computation that made its frames
    // Computed ahead from a copy of the last pictures of the batch before it, or with its
    // first frame coded against that batch's last picture: that batch's computation.
    std::optional<std::uint64_t> continues;
    // Computed ahead with its first frame coded last, and where its second image showed.
    bool deferred = false;
    std::optional<targa::Area> second_visible;
    bool before_took_pixel = false; // deferred, the image before, loaded for it
    // The threads reading its pictures now, which a batch after it copies or codes its first
    // frame against while this one stays as it is; guarded by the pipeline's lock.
    mutable int readers = 0;
    // The frames before this one are the first loaded into a picture that must begin cleared:
    // a load writes its image's whole visible area, so the rest is cleared after it.
    std::size_t clear_until = 0;
    std::thread::id owner; // the thread that computes it
    // Computed ahead: where the image before the first frame showed, and the first image,
    // once it loaded.
    targa::Area before_visible;
    std::optional<targa::Area> first_visible;
    // Computed by the only thread left: running out of memory is the run's failure, at the
    // frame where it happens. Otherwise the batch gives up, to be computed again alone.
    bool alone = false;
    Stop stop = Stop::none;
    targa::LoadResult failed_load;
    std::exception_ptr failure; // of the load or the coder that ended the batch

    // Frames f, from scratch, keeping the buffers.
    void reset(BatchFrames f);
    std::size_t next_frame() const { return frames.first + coded.size(); }
    Picture& picture(std::size_t frame) { return *pictures[picture_of(frame)]; }
    const Picture& picture(std::size_t frame) const { return *pictures[picture_of(frame)]; }
    // What the writing thread needs to know to say whether it stands.
    BatchSummary summary() const;
};

// What a batch computed ahead with its first frame coded last needs: room for that frame's
// picture meanwhile, and the batch before it if that has computed all its frames by then, for
// its last picture: `finished_before` returns it held for reading until `let_go`, or none.
// Without it the image before the first frame is loaded into `before_room`.
struct DeferredFirstFrame {
    Picture& held;
    std::function<Picture&()> before_room;
    std::function<const Batch*()> finished_before;
    std::function<void(const Batch&)> let_go;
};

// Reads on into `head`, a PNG or JPEG file's first bytes, as far as images::look_at_head()
// asks; `decided` is its verdict on them: a refusal, or ok with the image's size.
Outcome read_compressed_head(platform::ImageFile& file, std::vector<std::uint8_t>& head,
                             images::Placement placement, targa::LoadResult& decided);

// Computes batches for the frames of one run; any thread may use it, for a batch of its own.
class BatchCoder {
  public:
    // Stops a batch at its next frame once `cancelled` is set.
    BatchCoder(const FrameRun& run, FileBuffers& buffers, const std::atomic<bool>& cancelled)
        : run_(run), buffers_(buffers), cancelled_(cancelled) {}

    // The first batch begins with cleared pictures and a cleared run-length pixel.
    void start_run(Batch& b) const;
    // A batch computed ahead begins from copies of the last pictures of `before`, the batch
    // before it, which computed all its frames, and from the pixel it left as a guess.
    void continue_from(Batch& b, const Batch& before) const;
    // The batch's frames, one after the other, from the pictures and pixel it holds, or,
    // computed ahead, from pictures and a pixel it makes itself: with `deferred`, its first
    // frame last, against the last picture of the batch before. Ends with b.stop saying why
    // it ended early, if it did.
    void compute(Batch& b, const DeferredFirstFrame* deferred = nullptr) const;

    const std::string& name(std::size_t k) const { return run_.input_names[run_.order[k]]; }

  private:
    void start_ahead(Batch& b) const;
    void start_deferred(Batch& b) const;
    void code_deferred_frame(Batch& b, const DeferredFirstFrame& deferred) const;
    const Picture* load_before(Batch& b, Picture& room) const;
    bool load_frame(Batch& b, std::size_t k, targa::LoadResult& result) const;
    targa::LoadResult read_and_load(const std::string& name, Picture& into,
                                    targa::LoaderState& pixel) const;
    void code_frame(Batch& b, std::size_t k, const targa::LoadResult& loaded) const;

    const FrameRun& run_;
    FileBuffers& buffers_;
    const std::atomic<bool>& cancelled_;
    // Numbers every computation of a batch, whichever thread makes it.
    mutable std::atomic<std::uint64_t> computations_ = 0;
};

} // namespace kafto::program
