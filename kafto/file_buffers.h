// SPDX-License-Identifier: MIT
// Storage for the bytes of the image files being loaded, shared by the threads of a run:
// buffers are kept from one load to the next, and their total (in use and spare) stays
// within a budget, so that memory stays flat however many threads load at once.
#pragma once

#include "kafto/platform.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kafto::program {

// A load that would pass the budget waits until others give theirs back; one that needs
// more than the whole budget goes ahead alone.
class FileBuffers {
  public:
    explicit FileBuffers(std::size_t budget) : budget_(budget) {}

    // A buffer with room for n bytes. A new one has room to spare, so that the files after
    // it, often a little larger, fit it too rather than each mapping a buffer of its own.
    // Throws std::bad_alloc when the memory cannot be had; the budget is as it was.
    platform::ByteBuffer take(std::size_t n);

    // Gives a buffer from take() back, to be reused or let go.
    void give(platform::ByteBuffer buffer);

    // What the budget counts now: every buffer's room, in use or spare.
    std::size_t total() const;

  private:
    // `room` is what the budget counts for the buffer.
    void give(platform::ByteBuffer buffer, std::size_t room);

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    // Spare buffers, each with the thread that used it last.
    struct Spare {
        platform::ByteBuffer buffer;
        std::thread::id used_by;
    };
    std::vector<Spare> spare_;
    std::vector<Spare>::iterator best_fit(std::size_t n);
    std::size_t total_ = 0; // capacity of every buffer, in use or spare
    int out_ = 0;
};

// A buffer from FileBuffers for the length of one load.
class BufferLease {
  public:
    BufferLease(FileBuffers& from, std::size_t n) : from_(from), buffer(from.take(n)) {}
    ~BufferLease() { from_.give(std::move(buffer)); }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

  private:
    FileBuffers& from_;

  public:
    platform::ByteBuffer buffer;
};

} // namespace kafto::program
