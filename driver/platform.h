// Platform layer: the few things the run needs from the operating system, kept in one unit
// so that tests can reach them. Directory search with wildcards, reading an image file into
// memory, and an output file that only takes the output's name once it is complete.
#pragma once

#include "common/status.h"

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

// Splits a path after its last "/": {directory part with its "/", last component}.
std::pair<std::string_view, std::string_view> split_last_component(std::string_view path);

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the file a name stands for, following links; false when there is none.
bool file_id(const std::string& name, FileId& id);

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
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Room for n bytes in all. Throws std::bad_alloc when the system has no memory for it.
    void reserve(std::size_t n);
    void append(std::span<const std::uint8_t> bytes);

    // The capacity that reserve(n) gives a buffer that has less: n rounded up to whole pages.
    static std::size_t storage_for(std::size_t n);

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

    // Opened without blocking and refused unless it is a regular file: ok or cant_open.
    Status open(const std::string& name);
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads on from where the last read stopped, appending to `into`, until it holds `want`
    // bytes, the file ends, or it holds as many bytes as the file had when it was opened
    // (a file that grows meanwhile is read as it was). ok, or cant_read when a read fails.
    Status read_to(std::size_t want, ByteBuffer& into);
    // Reads on into `out` until it is full or the file ends; `got` is the count read.
    // ok, or cant_read when a read fails.
    Status read_some(std::span<std::uint8_t> out, std::size_t& got);

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The CPUs this process may run on (its affinity mask, as taskset sets it), at least 1.
int available_cpus();

// Blocks, in the calling thread, the signals install_signal_handling() catches, so that they
// reach the thread that writes and commits the output, never a helper thread.
void block_run_signals();

// The output, written into a temporary file beside its final name and put in place by
// commit(). Until then an existing file of that name is untouched; on destruction, or when a
// terminating signal arrives, an uncommitted temporary file is removed.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks that `name` can be replaced (not a directory or other non-regular file, writable
    // when it exists) and makes the temporary file. A link as `name` is followed: its final
    // target is what gets replaced, and the link stays. False when any of it fails.
    bool open(const std::string& name);

    // The identity of the temporary file, so that a search can leave it out.
    FileId temporary_id() const { return temp_id_; }

    bool append(std::span<const std::uint8_t> bytes);
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Closes the temporary file and renames it over the target. False on any failure, in
    // which case the temporary file is gone and the target is as it was.
    bool commit();
    // Removes the temporary file (if any) now.
    void discard();

  private:
    int fd_ = -1;
    std::string target_;
    std::string temp_;
    FileId temp_id_;
};

// Installs the process-wide signal handling of a run: SIGXFSZ ignored, so that a file-size
// limit shows as a failed write; SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary
// output and then end the process with the signal's default action. A signal that was ignored when
// the program started stays ignored.
void install_signal_handling();

bool is_terminal(int fd);

} // namespace kafto::platform
