// SPDX-License-Identifier: MIT
// Platform layer: the few things the run needs from the operating system, kept in one unit
// so that tests can reach them. Directory search with wildcards, reading an image file into
// memory, the CPUs to run on and the standard descriptors. The output file, and the names as
// the console shows them, are the system layer's (system/), which kafto-view shares.
#pragma once

#include "common/status.h"
#include "system/names.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kafto::platform {

// Search state kept between findfirst and findnext. `name` is the name found last, with the
// directory part of the pattern in front of it exactly as typed; it keeps its value when a
// search finds nothing more (empty before any successful search).
struct FindRecord {
    std::string name;
    std::string dir;                // the pattern's directory part, with its "/"
    std::vector<std::string> found; // every match, bare names, in directory order
    std::size_t next = 0;
};

// Starts a search for `pattern`: a directory part used as typed, then a last path component
// in which `*` and `?` are wildcards and letters match without regard to case. Only ordinary
// files match (regular files, or links to them); names beginning with "." only when the
// pattern's last component does. Matches come in the directory's own order. Returns 0 when
// a file was found, non-zero otherwise.
int findfirst(const std::string& pattern, FindRecord& record);
int findnext(FindRecord& record);

// Matches one file name against the last component of a pattern.
bool wildcard_match(std::string_view pattern, std::string_view name);

using system::split_last_component;

// Bytes read from a file, in storage kept from one file to the next: growing it keeps what
// it holds, and nothing is cleared before a read overwrites it. The storage is mapped from
// the system directly and given back the moment it goes, so that buffers of megabytes come
// and go without leaving the process larger.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::span<std::uint8_t> bytes() { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Room for n bytes in all. Throws std::bad_alloc when the system has no memory for it.
    void reserve(std::size_t n);
    void append(std::span<const std::uint8_t> bytes);

    // The capacity that reserve(n) gives a buffer that has less: n rounded up to whole pages.
    static std::size_t storage_for(std::size_t n);

    // The bytes every buffer of the process holds mapped now, counted from the moment a
    // mapping starts to the moment its unmapping ends, and the most held at once since
    // reset_peak(): what the file buffers' budget is measured against.
    static std::size_t mapped_now();
    static std::size_t mapped_peak();
    static void reset_peak();

  private:
    friend class ImageFile;
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// An image file open for reading, for a caller that decides how much room to give the bytes
// once it has seen the first of them.
class ImageFile {
  public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opened without blocking and refused unless it is a regular file: ok or cant_open,
    // with the system's reason.
    Outcome open(const std::string& name);
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads on from where the last read stopped, appending to `into`, until it holds `want`
    // bytes, the file ends, or it holds as many bytes as the file had when it was opened
    // (a file that grows meanwhile is read as it was). ok, or cant_read when a read fails.
    Outcome read_to(std::size_t want, ByteBuffer& into);
    // Reads on into `out` until it is full or the file ends; `got` is the count read.
    // ok, or cant_read when a read fails.
    Outcome read_some(std::span<std::uint8_t> out, std::size_t& got);

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The CPUs this process may run on (its affinity mask, as taskset sets it), at least 1.
int available_cpus();

// The numbers of the CPUs the calling thread may run on, in order; empty when the system
// does not say.
std::vector<int> allowed_cpus();
// Keeps the calling thread to `cpus` from now on; false (and nothing changed) when the
// system refuses or `cpus` is empty.
bool keep_thread_to(std::span<const int> cpus);

// Opens /dev/null on any of the standard descriptors 0 to 2 that is closed, so that no file
// the run opens can take its place (the output written on descriptor 1 would get every
// console line). False when /dev/null cannot be opened.
bool open_closed_standard_descriptors();

using system::is_terminal;

} // namespace kafto::platform
