// Platform layer: the few things the run needs from the operating system, kept in one unit
// so that tests can reach them. Directory search with wildcards, reading an image file into
// memory, and an output file that only takes the output's name once it is complete.
#pragma once

#include "common/status.h"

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

// Blocks, in the calling thread, the signals install_signal_handling() catches that come
// from outside, so that they reach the thread that writes and commits the output, never a
// helper thread.
void block_run_signals();

// How OutputFile makes its temporary file: where the file system can, without a name
// (O_TMPFILE), so that nothing is left even when the process is killed outright; otherwise,
// and always with `named`, as a hidden file beside the output that a signal handler removes.
enum class TemporaryFile { unnamed_where_possible, named };

// The output, written into a temporary file in the output's folder and put in place by
// commit(). Until then the name holds what it held; on destruction, or when a signal whose
// default is to end the process arrives, an uncommitted temporary file is removed.
//
// What the name may be when open() is called:
//  - nothing yet, in an existing folder: commit() creates it;
//  - a regular file this user may write: commit() replaces it; the new file keeps its owner
//    and group where the process may set them, and its permission bits without set-user-id
//    and set-group-id;
//  - a symbolic link to a regular file: commit() replaces the link itself, never the file it
//    points to, which stays as it was; the new file takes that file's owner, group and
//    permission bits as above. Nothing is resolved by hand: the system follows the link.
// Anything else is refused: a folder, a device, a FIFO, a link to nothing, to anything but a
// regular file, or in a loop.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks `name` as above and makes the temporary file. cant_write, with the reason, when
    // any of it fails. Every other call that writes also says why it failed.
    Outcome open(const std::string& name,
                 TemporaryFile temporary = TemporaryFile::unnamed_where_possible);

    // When the name is a link: the last component of the name of the file it leads to, as
    // the system finds it. Empty when the name is no link.
    const std::string& link_target_name() const { return link_target_name_; }
    // The identity of the file the name stood for at open(), links followed; false when the
    // name held nothing.
    bool replaced_file(FileId& id) const;
    // The identity of the temporary file, so that a search can leave it out.
    FileId temporary_id() const { return temp_id_; }
    // Whether the temporary file has a name in the folder (the fallback).
    bool temporary_is_named() const { return temp_named_; }

    // Writes the bytes after those appended before; fails when a write failed, after as
    // many of them as the system took.
    Outcome append(std::span<const std::uint8_t> bytes);
    // The bytes appended so far.
    std::uint64_t size() const { return size_; }
    Outcome write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Writes the file through to storage, puts it in place of the name and writes the folder
    // through too. False on any failure, and when the name no longer holds what open()
    // checked (another writer replaced it meanwhile): then the temporary file is gone and the
    // name holds what it held. Two exceptions, both on file systems in trouble or without
    // the rename that swaps two names: a failed folder sync after a plain rename leaves the
    // new file in place, and a swap that cannot be undone leaves the old file under the
    // hidden name rather than lose it.
    Outcome commit();
    // Removes the temporary file (if any) now.
    void discard();

    // A hidden name in the folder, as the signal handler sees it: fixed storage, no allocation.
    struct HiddenName {
        int folder = -1;
        std::array<char, 32> name{};
    };

  private:
    Outcome failure(); // of the step that just failed: its reason_, or the system's error
    bool open_folder(const std::string& name);
    bool check_name();
    bool make_temporary(TemporaryFile temporary);
    bool make_named_temporary();
    bool give_identity();
    bool name_temporary();
    bool put_in_place();
    bool put_in_place_by_rename();
    bool sync_folder();
    void clear_hidden_name();
    void start_writeback();

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t written_back_ = 0; // the bytes before it were handed to start_writeback
    int folder_fd_ = -1;
    bool folder_syncable_ = false; // opened for reading; a search-only folder cannot be synced
    std::string name_;             // last component of the output's name, within the folder
    std::string link_target_name_;
    bool exists_ = false;
    FileId entry_id_;    // what the name itself held (the link, not its target)
    FileId replaced_id_; // what the name stood for, links followed
    std::uint32_t replaced_owner_ = 0, replaced_group_ = 0, replaced_mode_ = 0;
    FileId temp_id_;
    bool temp_named_ = false;
    HiddenName hidden_; // the temporary file while it has a name
    // Why a step failed where the system's error number does not say it.
    std::string reason_;
};

// Installs the process-wide signal handling of a run: SIGXFSZ ignored, so that a file-size
// limit shows as a failed write; every other signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, the real-time signals, and the
// faults such as SIGSEGV and SIGABRT) removes the temporary output and then ends the process
// as it would have without the handler. A signal that was ignored when the program started
// stays ignored.
void install_signal_handling();

bool is_terminal(int fd);

} // namespace kafto::platform
