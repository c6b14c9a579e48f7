// SPDX-License-Identifier: MIT
// The output rule of both programs: a file is written into a temporary file in its folder and
// only takes its name, in one step, once it is whole and on storage. Also the identity of a
// file, to tell an output that would replace an input, and the signal handling that removes
// an unfinished temporary file when the process is ended.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct stat;

namespace kafto::system {

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of the file a name stands for, following links; false when there is none.
bool file_id(const std::string& name, FileId& id);
// The identity of an open file; false when the system cannot say.
bool file_id(int fd, FileId& id);

// Blocks, in the calling thread, the signals install_signal_handling() catches that come
// from outside, so that they reach the thread that writes and commits the output, never a
// helper thread.
void block_run_signals();

// Installs the process-wide signal handling of a program that writes files: SIGXFSZ ignored,
// so that a file-size limit shows as a failed write; every other signal whose default action
// ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, the real-time
// signals, and the faults such as SIGSEGV and SIGABRT) removes the temporary output and then
// ends the process as it would have without the handler. A signal that was ignored when the
// program started stays ignored. Only the first call of a process installs anything.
void install_signal_handling();

// How OutputFile makes its temporary file: where the file system can, without a name
// (O_TMPFILE), so that nothing is left even when the process is killed outright; otherwise,
// and always with `named`, as a hidden file beside the output that a signal handler removes.
enum class TemporaryFile { unnamed_where_possible, named };

// Why open() or commit() failed; reason() puts it in words.
enum class OutputFault {
    none,
    system,          // a system call failed, for the reason its error number gives
    folder,          // the name is a folder
    not_regular,     // a device, a FIFO or a socket
    link_to_nothing, // a link to a name that does not exist, or links in a loop
    link_to_other,   // a link to a folder, a device or anything but a regular file
    replaced,        // another program replaced what the name held after open()
};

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
//
// What a kill (SIGKILL, or a power cut) can leave: with an unnamed temporary file, nothing
// but the name as it was or as commit() made it, save in the four system calls of commit()
// between naming the finished file and removing the old one, once swapped out, where either
// may stay under a hidden name ".kafto-XXXXXXXX.tmp"; no sync or other wait lies in that
// stretch, since the old file loses its hidden name before the folder is synced. A power cut before
// that sync ends may bring the folder back at any of those steps: as it was, or with the new or the
// old file under the hidden name.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks `name` as above and makes the temporary file. False when any of it fails.
    bool open(const std::string& name,
              TemporaryFile temporary = TemporaryFile::unnamed_where_possible);

    // When the name is a link: the last component of the name of the file it leads to, as
    // the system finds it. Empty when the name is no link.
    const std::string& link_target_name() const { return link_target_name_; }
    // The identity of the file the name stood for at open(), links followed; false when the
    // name held nothing.
    bool replaced_file(FileId& id) const;
    // Whether the name stood for `input` at open(), links followed: a caller that reads
    // `input` refuses to write over it.
    bool stands_for(const FileId& input) const { return exists_ && replaced_id_ == input; }
    // The identity of the temporary file, so that a search can leave it out.
    FileId temporary_id() const { return temp_id_; }
    // Whether the temporary file has a name in the folder (the fallback).
    bool temporary_is_named() const { return temp_named_; }

    // Writes the bytes after those appended before; false when a write failed, after as
    // many of them as the system took.
    bool append(std::span<const std::uint8_t> bytes);
    // The bytes appended so far.
    std::uint64_t size() const { return size_; }
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Writes the file through to storage, puts it in place of the name and writes the folder
    // through too. False on any failure, and when the name no longer holds what open()
    // checked (another writer replaced it meanwhile): then the temporary file is gone and the
    // name holds what it held. After a failed sync of the folder, the old file is put back as
    // a copy of its bytes with its owner and mode (a new inode). Exceptions, on file systems
    // in trouble: when even that fails, or the old file may not be read, or the file system
    // lacks the rename that swaps two names, the new file stays under the name (and commit()
    // still says it failed).
    bool commit();
    // Removes the temporary file (if any) now.
    void discard();

    // Why the last open(), append(), write_at() or commit() failed.
    OutputFault fault() const { return fault_; }
    // The same in words: the system's error text, or what the name is ("it is a folder").
    std::string reason() const;

    // A hidden name in the folder, as the signal handler sees it: fixed storage, no allocation.
    struct HiddenName {
        int folder = -1;
        std::array<char, 32> name{};
    };

  private:
    bool open_folder(const std::string& name);
    bool check_name();
    bool check_link(int fd);
    bool make_temporary(TemporaryFile temporary);
    bool make_named_temporary();
    bool give_identity();
    bool name_temporary();
    struct Previous {
        int fd = -1;
        std::string link;
    };
    bool put_in_place();
    Previous keep_previous(const struct stat& entry);
    void put_previous_back(const Previous& previous, const struct stat& entry);
    bool put_new_name_in_place();
    bool put_in_place_by_rename();
    bool sync_folder();
    bool failed(OutputFault fault);
    bool failed_with_errno();
    void clear_hidden_name();
    void remove_hidden_file();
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
    OutputFault fault_ = OutputFault::none;
    int error_ = 0; // with OutputFault::system
};

} // namespace kafto::system
