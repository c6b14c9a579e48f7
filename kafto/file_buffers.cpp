// SPDX-License-Identifier: MIT
#include "kafto/file_buffers.h"

#include <algorithm>

namespace kafto::program {

// Among the spare buffers large enough, one this thread used last, whose bytes its core's
// cache may still hold (a buffer another core used costs several times as much to fill), and
// of those the smallest.
std::vector<FileBuffers::Spare>::iterator FileBuffers::best_fit(std::size_t n) {
    const std::thread::id self = std::this_thread::get_id();
    auto fit = spare_.end();
    const auto better = [&](const Spare& a, const Spare& b) {
        if ((a.used_by == self) != (b.used_by == self)) return a.used_by == self;
        return a.buffer.capacity() < b.buffer.capacity();
    };
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (it->buffer.capacity() >= n && (fit == spare_.end() || better(*it, *fit))) fit = it;
    return fit;
}

platform::ByteBuffer FileBuffers::take(std::size_t n) {
    const std::size_t wanted = std::max(n, std::min(n + n / 8, budget_));
    const std::size_t room = platform::ByteBuffer::storage_for(wanted);
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (const auto fit = best_fit(n); fit != spare_.end()) {
                platform::ByteBuffer buffer = std::move(fit->buffer);
                spare_.erase(fit);
                ++out_;
                return buffer;
            }
            while (total_ + room > budget_ && !spare_.empty()) {
                total_ -= spare_.back().buffer.capacity();
                spare_.pop_back();
            }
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

// A buffer let go is unmapped before the budget counts it down and a waiting load hears of
// it, so that the memory held at once never passes the budget (or the one buffer larger than
// it). The unmapping, milliseconds for a large buffer, is done outside the lock.
void FileBuffers::give(platform::ByteBuffer buffer, std::size_t room) {
    buffer.clear();
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        if (total_ <= budget_ && buffer.capacity() > 0) {
            --out_;
            spare_.push_back({std::move(buffer), std::this_thread::get_id()});
            kept = true;
        }
    }
    if (!kept) {
        buffer = platform::ByteBuffer();
        std::lock_guard lock(mutex_);
        --out_;
        total_ -= room;
    }
    returned_.notify_all();
}

} // namespace kafto::program
