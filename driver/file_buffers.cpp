/*
 * Lends byte buffers and takes them back for reuse, holding their combined capacity to a budget
 * except for a lone oversized request. take waits on returned_ until a give brings a fitting spare
 * or enough room. mutex_ guards the counts, and total_ covers lent and spare buffers alike.
 */
#include "driver/file_buffers.h"

#include <algorithm>

namespace kafto::driver {

platform::ByteBuffer FileBuffers::take(std::size_t n) {
    // Asks for an eighth more, up to the budget but never below n: with a budget of 1,000, 800
    // gives 900 and 960 gives 1,000.
    const std::size_t wanted = std::max(n, std::min(n + n / 8, budget_));
    const std::size_t room = platform::ByteBuffer::storage_for(wanted);
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The smallest spare buffer that is large enough.
            auto fit = spare_.end();
            for (auto it = spare_.begin(); it != spare_.end(); ++it)
                if (it->capacity() >= n &&
                    (fit == spare_.end() || it->capacity() < fit->capacity()))
                    fit = it;
            if (fit != spare_.end()) {
                platform::ByteBuffer buffer = std::move(*fit);
                spare_.erase(fit);
                ++out_;
                return buffer;
            }
            while (total_ + room > budget_ && !spare_.empty()) {
                total_ -= spare_.back().capacity();
                spare_.pop_back();
            }
            // With nothing lent out, no give would come to end the wait, so a request above the
            // budget goes through.
            if (total_ + room <= budget_ || out_ == 0) break;
            returned_.wait(lock);
        }
        total_ += room;
        ++out_;
    }
    platform::ByteBuffer buffer;
    try {
        buffer.reserve(wanted);
    } catch (...) {
        // The failed buffer has no capacity to read the size from, so the room reserved above is
        // passed along.
        give(std::move(buffer), room);
        throw;
    }
    return buffer;
}

void FileBuffers::give(platform::ByteBuffer buffer) {
    const std::size_t room = buffer.capacity();
    give(std::move(buffer), room);
}

std::size_t FileBuffers::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void FileBuffers::give(platform::ByteBuffer buffer, std::size_t room) {
    {
        std::lock_guard lock(mutex_);
        --out_;
        buffer.clear();
        if (total_ > budget_ || buffer.capacity() == 0) {
            total_ -= room;
        } else {
            spare_.push_back(std::move(buffer));
        }
    }
    // Waiters may want different sizes, so all of them have to look again.
    returned_.notify_all();
}

} // namespace kafto::driver
