// SPDX-License-Identifier: MIT
#include "support/run_model.h"

#include "images/image_loader.h"
#include "images/targa/targa.h"

#include <algorithm>
#include <memory>

namespace kafto::testing {

std::vector<std::size_t> model_frame_order(std::size_t count, bool pingpong) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < count; ++i) order.push_back(i);
    if (pingpong && count >= 3)
        for (std::size_t i = count - 2; i >= 1; --i) order.push_back(i);
    order.push_back(0);
    return order;
}

// The first image's "Reading" line stands before its load, every later one's after it; a
// failed load prints its lines and message and ends the run.
ModelRun model_run(std::span<const RunImage> images, std::span<const std::size_t> order,
                   const ModelFrame& frame) {
    ModelRun run;
    const auto buffers = std::make_unique<Picture[]>(2); // value-initialised: cleared
    targa::LoaderState state;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const RunImage& image = images[order[k]];
        const std::string reading = "Reading " + image.name + " ";
        if (k == 0) run.console += reading;
        Picture& picture = buffers[k % 2];
        targa::LoadResult load;
        load.status = image.read_status;
        if (load.status == Status::ok) {
            Bytes bytes = image.bytes; // the loader may move bytes about, and put them back
            load = images::load_any_image(bytes, picture, state);
        }
        if (load.status != Status::ok) {
            run.console += load.diagnostic + std::string(status_message(load.status));
            run.failure = load.status;
            if (!load.detail.empty())
                run.error_line = "kafto: " + image.name + ": " + load.detail + "\n";
            return run;
        }
        if (k != 0) run.console += reading;
        run.console += "compressing... \n";
        if (frame) frame(k, picture, buffers[(k + 1) % 2]);
    }
    return run;
}

bool same_but_last_pixel(const Picture& a, const Picture& b) {
    return std::equal(a.begin(), a.end() - 1, b.begin());
}

} // namespace kafto::testing
