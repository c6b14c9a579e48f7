// SPDX-License-Identifier: MIT
#include "system/output_file.h"

#include "system/names.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kafto::system {

namespace {

// What the signal handler needs, set before any handler is installed: the temporary file to
// remove (published and withdrawn with the outside signals blocked, so that the handler never
// sees a half-made state) and each signal's disposition from before, to end the process with.
struct SignalState {
    std::atomic<const OutputFile::HiddenName*> pending{nullptr};
    bool installed = false; // once: installed again, the handler would take itself for "before"
    struct sigaction previous[NSIG];
};
SignalState signal_state;

// Signals that come from outside the process and end it by default; SIGXFSZ is ignored.
constexpr int outside_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                                   SIGTERM,   SIGUSR1, SIGUSR2, SIGSTKFLT, SIGXCPU,
                                   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// Signals of the running code itself (SIGABRT included, which abort() raises): never blocked,
// since such a signal while blocked ends the process at once.
constexpr int own_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// A fault the processor raised comes again when the faulting instruction runs again.
bool recurs_on_return(int sig, const siginfo_t* info) {
    const bool fault =
        sig == SIGILL || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV || sig == SIGSYS;
    return fault && info != nullptr && info->si_code > 0;
}

// The outside signals with the real-time ones, whose number the C library decides at run time.
sigset_t outside_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : outside_signals) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

class SignalBlock {
  public:
    SignalBlock() {
        const sigset_t set = outside_signal_set();
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    sigset_t saved_;
};

// Only async-signal-safe calls. A fault the processor raised happens again when the handler
// returns, now under the disposition from before (a sanitizer's handler sees the real fault);
// any other signal is raised again, and arrives under it as soon as the handler returns.
extern "C" void remove_temporary_and_end(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (const OutputFile::HiddenName* hidden = signal_state.pending.load())
        unlinkat(hidden->folder, hidden->name.data(), 0);
    sigaction(sig, &signal_state.previous[sig], nullptr);
    if (!recurs_on_return(sig, info)) raise(sig);
    errno = saved_errno;
}

void install_handler(int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN) return; // as under nohup: the caller asked us to stay
    signal_state.previous[sig] = old;
    struct sigaction action {};
    action.sa_sigaction = remove_temporary_and_end;
    action.sa_mask = outside_signal_set();
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(sig, &action, nullptr);
}

FileId identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string random_suffix() {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out(8, 'x');
    for (char& c : out) c = digits[device() % (sizeof digits - 1)];
    return out;
}

void set_hidden_name(OutputFile::HiddenName& hidden, int folder) {
    const std::string name = ".kafto-" + random_suffix() + ".tmp";
    hidden.folder = folder;
    hidden.name.fill('\0');
    std::copy(name.begin(), name.end(), hidden.name.begin());
}

// Tries hidden names until `make(name)` makes the file under one, or fails for another reason
// than the name being taken, and tells the signal handler of the name once the file has it.
// The caller blocks the outside signals.
template <typename Make>
bool take_hidden_name(OutputFile::HiddenName& hidden, int folder, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        set_hidden_name(hidden, folder);
        if (make(hidden.name.data())) {
            signal_state.pending.store(&hidden);
            return true;
        }
        if (errno != EEXIST) break;
    }
    hidden.name.fill('\0');
    return false;
}

std::string proc_fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Writes all of `bytes` unless a write fails; what was written is added to `written`.
bool write_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& written) {
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        if (done == 0) {
            errno = ENOSPC; // a write that takes nothing and says no more
            return false;
        }
        written += static_cast<std::uint64_t>(done);
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return true;
}

// Copies every byte of the file `from` (from its start) to `to`.
bool copy_file(int from, int to) {
    std::uint8_t block[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        std::uint64_t written = 0;
        if (!write_all(to, {block, std::size_t(got)}, written)) return false;
        at += got;
    }
}

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

bool file_id(const std::string& name, FileId& id) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return false;
    id = identity_of(st);
    return true;
}

bool file_id(int fd, FileId& id) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    id = identity_of(st);
    return true;
}

void block_run_signals() {
    const sigset_t set = outside_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_signal_handling() {
    if (std::exchange(signal_state.installed, true)) return;
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : outside_signals) install_handler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_handler(sig);
    for (int sig : own_signals) install_handler(sig);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::replaced_file(FileId& id) const {
    if (exists_) id = replaced_id_;
    return exists_;
}

std::string OutputFile::reason() const {
    switch (fault_) {
    case OutputFault::none:
        return "";
    case OutputFault::system:
        return std::strerror(error_);
    case OutputFault::folder:
        return "it is a folder";
    case OutputFault::not_regular:
        return "it is not a regular file";
    case OutputFault::link_to_nothing:
        return "it is a link that leads to no file";
    case OutputFault::link_to_other:
        return "it is a link to something other than a regular file";
    case OutputFault::replaced:
        return "another program replaced it while this one wrote";
    }
    return "";
}

bool OutputFile::failed(OutputFault fault) {
    fault_ = fault;
    return false;
}

bool OutputFile::failed_with_errno() {
    error_ = errno;
    return failed(OutputFault::system);
}

bool OutputFile::open(const std::string& name, TemporaryFile temporary) {
    discard();
    fault_ = OutputFault::none;
    if (!open_folder(name) || !check_name() || !make_temporary(temporary) || !give_identity()) {
        const OutputFault fault = fault_;
        discard();
        fault_ = fault;
        return false;
    }
    return true;
}

// The folder as typed (the system follows any links in it); the last component is looked at
// within it from here on. A name that ends in "/" (or is "." or "..") names a folder.
bool OutputFile::open_folder(const std::string& name) {
    const auto [folder, last] = split_last_component(name);
    name_ = last;
    if (name_.empty() || name_ == "." || name_ == "..") return failed(OutputFault::folder);
    const std::string path = folder.empty() ? std::string(".") : std::string(folder);
    folder_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder_syncable_ = folder_fd_ >= 0;
    if (folder_fd_ < 0 && errno == EACCES) // a folder one may write and search but not read
        folder_fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_fd_ >= 0 || failed_with_errno();
}

// A regular file must be one this user may write, as a plain open for writing would demand;
// a link must lead to a regular file, which the system finds.
bool OutputFile::check_name() {
    link_target_name_.clear();
    struct stat entry {};
    if (fstatat(folder_fd_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        exists_ = false;
        return errno == ENOENT || failed_with_errno();
    }
    exists_ = true;
    entry_id_ = identity_of(entry);
    const bool link = S_ISLNK(entry.st_mode);
    if (S_ISDIR(entry.st_mode)) return failed(OutputFault::folder);
    if (!link && !S_ISREG(entry.st_mode)) return failed(OutputFault::not_regular);
    const int flags = link ? O_PATH : O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = openat(folder_fd_, name_.c_str(), flags | O_CLOEXEC);
    if (fd < 0 && link && (errno == ENOENT || errno == ELOOP))
        return failed(OutputFault::link_to_nothing);
    if (fd < 0) return failed_with_errno();
    struct stat target {};
    bool ok = fstat(fd, &target) == 0 || failed_with_errno();
    if (ok && !S_ISREG(target.st_mode)) ok = failed(OutputFault::link_to_other);
    if (ok && link) ok = check_link(fd);
    close(fd);
    if (ok && !link && identity_of(target) != entry_id_) ok = failed(OutputFault::replaced);
    if (!ok) return false;
    replaced_id_ = identity_of(target);
    replaced_owner_ = target.st_uid;
    replaced_group_ = target.st_gid;
    replaced_mode_ = target.st_mode & 07777 & ~(S_ISUID | S_ISGID);
    return true;
}

bool OutputFile::check_link(int fd) {
    char path[4096];
    const ssize_t length = readlink(proc_fd_path(fd).c_str(), path, sizeof path);
    if (length < 0) return failed_with_errno();
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof path) {
        error_ = ENAMETOOLONG;
        return failed(OutputFault::system);
    }
    link_target_name_ = split_last_component({path, std::size_t(length)}).second;
    return true;
}

bool OutputFile::make_temporary(TemporaryFile temporary) {
    if (temporary == TemporaryFile::unnamed_where_possible) {
        // 0666 as a plain create would use, so a new file gets the permissions the umask
        // allows. Naming it at commit goes through /proc, so without /proc it is not used.
        fd_ = openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0 && access(proc_fd_path(fd_).c_str(), F_OK) == 0) return true;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    return make_named_temporary();
}

bool OutputFile::make_named_temporary() {
    SignalBlock block;
    temp_named_ = take_hidden_name(hidden_, folder_fd_, [&](const char* name) {
        fd_ = openat(folder_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        return fd_ >= 0;
    });
    return temp_named_ || failed_with_errno();
}

// The replaced file's owner and group where the process may set them (the group alone when
// only that is allowed), then its permission bits: after the change of owner, which would
// clear set-user-id anyway, and without set-user-id and set-group-id.
bool OutputFile::give_identity() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return failed_with_errno();
    temp_id_ = identity_of(st);
    if (!exists_) return true;
    if (fchown(fd_, replaced_owner_, replaced_group_) != 0)
        (void)fchown(fd_, static_cast<uid_t>(-1), replaced_group_);
    return fchmod(fd_, replaced_mode_) == 0 || failed_with_errno();
}

bool OutputFile::append(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return failed(OutputFault::none);
    if (!write_all(fd_, bytes, size_)) return failed_with_errno();
    start_writeback();
    return true;
}

// Once a few megabytes were appended since the last time, the system is asked to begin
// writing them to storage, so that they go out while the run goes on and the sync in commit()
// finds little left to write. Only a request: whatever it says, commit() syncs the file.
void OutputFile::start_writeback() {
    constexpr std::uint64_t writeback_step = std::uint64_t{2} << 20;
    if (size_ - written_back_ < writeback_step) return;
    (void)sync_file_range(fd_, static_cast<off_t>(written_back_),
                          static_cast<off_t>(size_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = size_;
}

bool OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return failed(OutputFault::none);
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failed_with_errno();
    std::uint64_t written = 0;
    if (!write_all(fd_, bytes, written)) return failed_with_errno();
    return lseek(fd_, end, SEEK_SET) >= 0 || failed_with_errno();
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    SignalBlock block;
    bool ok = (fsync(fd_) == 0 || failed_with_errno()) && (temp_named_ || name_temporary());
    const bool closed = close(std::exchange(fd_, -1)) == 0;
    if (ok && !closed) ok = failed_with_errno();
    ok = ok && put_in_place();
    const OutputFault fault = fault_;
    discard();
    fault_ = fault;
    return ok;
}

// An unnamed temporary file gets its hidden name only now, for the rename.
bool OutputFile::name_temporary() {
    temp_named_ = take_hidden_name(hidden_, folder_fd_, [&](const char* name) {
        return linkat(AT_FDCWD, proc_fd_path(fd_).c_str(), folder_fd_, name, AT_SYMLINK_FOLLOW) ==
               0;
    });
    return temp_named_ || failed_with_errno();
}

// The new file and what the name holds swap places in one step; the swap is undone unless
// what came out is what open() checked. What came out is removed before the folder is synced,
// so that from the swap on, a kill leaves only the output's own name; it stays open until the
// folder is on storage, to be put back should that fail.
bool OutputFile::put_in_place() {
    if (!exists_) return put_new_name_in_place();
    const char* temp = hidden_.name.data();
    if (renameat2(folder_fd_, temp, folder_fd_, name_.c_str(), RENAME_EXCHANGE) != 0)
        return unsupported(errno) ? put_in_place_by_rename() : failed_with_errno();
    struct stat out {};
    const bool same =
        fstatat(folder_fd_, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(out) == entry_id_;
    if (!same) {
        // Should even the swap back fail, both files stay rather than the other's be lost.
        if (renameat2(folder_fd_, temp, folder_fd_, name_.c_str(), RENAME_EXCHANGE) != 0)
            clear_hidden_name();
        return failed(OutputFault::replaced);
    }
    Previous previous = keep_previous(out);
    remove_hidden_file();
    const bool synced = sync_folder();
    if (!synced) put_previous_back(previous, out);
    if (previous.fd >= 0) close(previous.fd);
    return synced;
}

// What the name held before the swap, now under the hidden name: a link's text, or the file
// open for reading (none when it may not be read).
OutputFile::Previous OutputFile::keep_previous(const struct stat& entry) {
    Previous previous;
    const char* temp = hidden_.name.data();
    if (S_ISLNK(entry.st_mode)) {
        char path[4096];
        const ssize_t length = readlinkat(folder_fd_, temp, path, sizeof path);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof path)
            previous.link.assign(path, std::size_t(length));
        return previous;
    }
    previous.fd = openat(folder_fd_, temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return previous;
}

// After a failed sync of the folder: the old file (a copy of its bytes, its owner and mode) or
// the old link goes back under the name, so that a failed commit loses nothing. A file system
// that failed one sync may well fail this too; then the new file stays.
void OutputFile::put_previous_back(const Previous& previous, const struct stat& entry) {
    const int error = error_;
    int fd = -1;
    const bool made = take_hidden_name(hidden_, folder_fd_, [&](const char* name) {
        if (!previous.link.empty()) return symlinkat(previous.link.c_str(), folder_fd_, name) == 0;
        if (previous.fd < 0) return (errno = EBADF, false);
        fd = openat(folder_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    bool ok = made;
    if (fd >= 0) {
        (void)fchown(fd, entry.st_uid, entry.st_gid); // where the process may
        ok = copy_file(previous.fd, fd) && fchmod(fd, entry.st_mode & 07777) == 0 && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
    }
    if (ok) {
        ok = renameat2(folder_fd_, hidden_.name.data(), folder_fd_, name_.c_str(),
                       RENAME_EXCHANGE) == 0;
    }
    if (made) remove_hidden_file(); // the new file once swapped out, else the copy
    if (ok) (void)sync_folder();
    error_ = error;
    fault_ = OutputFault::system;
}

// A name that held nothing is taken only if it still holds nothing; should the folder not
// reach storage, the name is given up again, as it was.
bool OutputFile::put_new_name_in_place() {
    const char* temp = hidden_.name.data();
    const char* name = name_.c_str();
    if (renameat2(folder_fd_, temp, folder_fd_, name, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return failed(OutputFault::replaced);
        if (!unsupported(errno) || renameat(folder_fd_, temp, folder_fd_, name) != 0)
            return failed_with_errno();
    }
    clear_hidden_name();
    if (sync_folder()) return true;
    unlinkat(folder_fd_, name, 0);
    return false;
}

// Where the file system cannot swap two names: the name is checked, then replaced.
bool OutputFile::put_in_place_by_rename() {
    struct stat now {};
    if (fstatat(folder_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(now) != entry_id_)
        return failed(OutputFault::replaced);
    if (renameat(folder_fd_, hidden_.name.data(), folder_fd_, name_.c_str()) != 0)
        return failed_with_errno();
    clear_hidden_name();
    return sync_folder();
}

bool OutputFile::sync_folder() {
    return !folder_syncable_ || fsync(folder_fd_) == 0 || failed_with_errno();
}

void OutputFile::clear_hidden_name() {
    if (signal_state.pending.load() == &hidden_) signal_state.pending.store(nullptr);
    hidden_.name.fill('\0');
    temp_named_ = false;
}

void OutputFile::remove_hidden_file() {
    if (hidden_.name[0] != '\0') unlinkat(folder_fd_, hidden_.name.data(), 0);
    clear_hidden_name();
}

void OutputFile::discard() {
    SignalBlock block;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = written_back_ = 0;
    remove_hidden_file();
    if (folder_fd_ >= 0) close(folder_fd_);
    folder_fd_ = -1;
    fault_ = OutputFault::none;
}

} // namespace kafto::system
