#include "driver/platform.h"

#include "common/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kafto::platform {

namespace {

// The directory entry's type where the file system gives it, which saves a stat of every
// name (a millisecond for 200 images); a link, or an entry of unknown type, is looked up.
bool is_ordinary_file(int dir_fd, const dirent& entry) {
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    struct stat st {};
    if (fstatat(dir_fd, entry.d_name, &st, 0) != 0) return false; // a link to nothing, or gone
    return S_ISREG(st.st_mode);
}

std::vector<std::string> search_directory(std::string_view dir, std::string_view name_pattern) {
    std::vector<std::string> found;
    const std::string dir_path = dir.empty() ? std::string(".") : std::string(dir);
    DIR* d = opendir(dir_path.c_str());
    if (d == nullptr) return found;
    const bool dot_names = !name_pattern.empty() && name_pattern.front() == '.';
    while (const dirent* entry = readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name.front() == '.' && !dot_names) continue;
        if (!wildcard_match(name_pattern, name)) continue;
        if (!is_ordinary_file(dirfd(d), *entry)) continue;
        found.emplace_back(name);
    }
    closedir(d);
    return found;
}

int take_next(FindRecord& record) {
    if (record.next >= record.found.size()) return 1;
    record.name = record.dir + record.found[record.next];
    ++record.next;
    return 0;
}

} // namespace

std::pair<std::string_view, std::string_view> split_last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// `*` matches any run of characters, `?` exactly one; every other character, brackets and
// backslashes included, stands for itself, letters in either case. Backtracking only to the
// latest `*` keeps this linear in practice and never recursive.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int findfirst(const std::string& pattern, FindRecord& record) {
    const auto [dir, name_pattern] = split_last_component(pattern);
    record.dir = dir;
    record.found = search_directory(dir, name_pattern);
    record.next = 0;
    return take_next(record);
}

int findnext(FindRecord& record) {
    return take_next(record);
}

bool file_id(const std::string& name, FileId& id) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

std::size_t ByteBuffer::storage_for(std::size_t n) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

void ByteBuffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    const std::size_t room = storage_for(n);
    void* grown = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(grown, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = static_cast<std::uint8_t*>(grown);
    size_ = size;
    capacity_ = room;
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    reserve(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ByteBuffer::release() {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

ImageFile::~ImageFile() {
    if (fd_ >= 0) close(fd_);
}

namespace {

Outcome system_failure(Status status) {
    return {status, std::strerror(errno)};
}

} // namespace

Outcome ImageFile::open(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that never comes.
    fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return system_failure(Status::cant_open);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return system_failure(Status::cant_open);
    if (S_ISDIR(st.st_mode)) return {Status::cant_open, "it is a folder"};
    if (!S_ISREG(st.st_mode)) return {Status::cant_open, "it is not a regular file"};
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

// A file that says it is empty may still hold bytes (some system files do): it is read to
// its end. Any other file is read in one call where the system allows.
Outcome ImageFile::read_to(std::size_t want, ByteBuffer& into) {
    if (size_ > 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_));
    while (into.size_ < want) {
        if (into.size_ == into.capacity_) into.reserve(want);
        const std::size_t ask = std::min(want, into.capacity_) - into.size_;
        const ssize_t got = read(fd_, into.data_ + into.size_, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_failure(Status::cant_read);
        if (got == 0) break;
        into.size_ += static_cast<std::size_t>(got);
    }
    return {};
}

Outcome ImageFile::read_some(std::span<std::uint8_t> out, std::size_t& got) {
    got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd_, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_failure(Status::cant_read);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

struct FreeCpuSet {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, FreeCpuSet>;

// The mask is read into a set large enough for it, grown until the system takes it.
std::vector<int> allowed_cpus() {
    for (std::size_t bits = CPU_SETSIZE; bits <= (std::size_t{1} << 20); bits *= 2) {
        const CpuSet set(CPU_ALLOC(bits));
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(bits);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            std::vector<int> cpus;
            for (std::size_t cpu = 0; cpu < bits; ++cpu)
                if (CPU_ISSET_S(cpu, size, set.get())) cpus.push_back(static_cast<int>(cpu));
            return cpus;
        }
        if (errno != EINVAL) break; // EINVAL: the mask is larger than the set
    }
    return {};
}

int available_cpus() {
    return std::max(static_cast<int>(allowed_cpus().size()), 1);
}

bool keep_thread_to(std::span<const int> cpus) {
    if (cpus.empty()) return false;
    const auto count = std::size_t(*std::max_element(cpus.begin(), cpus.end())) + 1;
    const CpuSet set(CPU_ALLOC(count));
    if (!set) return false;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set.get());
    for (const int cpu : cpus) CPU_SET_S(std::size_t(cpu), size, set.get());
    return sched_setaffinity(0, size, set.get()) == 0;
}

// ---- Standard descriptors ------------------------------------------------------------------

bool open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is the one just found closed.
        const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

// ---- Output file and signals ---------------------------------------------------------------

namespace {

// What the signal handler needs, set before any handler is installed: the temporary file to
// remove (published and withdrawn with the outside signals blocked, so that the handler never
// sees a half-made state) and each signal's disposition from before, to end the process with.
struct SignalState {
    std::atomic<const OutputFile::HiddenName*> pending{nullptr};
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
        if (done <= 0) return false;
        written += static_cast<std::uint64_t>(done);
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return true;
}

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::replaced_file(FileId& id) const {
    if (exists_) id = replaced_id_;
    return exists_;
}

Outcome OutputFile::failure() {
    if (!reason_.empty()) return {Status::cant_write, std::exchange(reason_, {})};
    return {Status::cant_write, errno != 0 ? std::strerror(errno) : "it failed"};
}

Outcome OutputFile::open(const std::string& name, TemporaryFile temporary) {
    discard();
    errno = 0;
    if (!open_folder(name) || !check_name() || !make_temporary(temporary) || !give_identity()) {
        Outcome failed = failure();
        discard();
        return failed;
    }
    return {};
}

// The folder as typed (the system follows any links in it); the last component is looked at
// within it from here on.
bool OutputFile::open_folder(const std::string& name) {
    const auto [folder, last] = split_last_component(name);
    name_ = last;
    if (name_.empty() || name_ == "." || name_ == "..") {
        reason_ = "it names a folder, not a file";
        return false;
    }
    const std::string path = folder.empty() ? std::string(".") : std::string(folder);
    folder_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder_syncable_ = folder_fd_ >= 0;
    if (folder_fd_ < 0 && errno == EACCES) // a folder one may write and search but not read
        folder_fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_fd_ >= 0;
}

// A regular file must be one this user may write, as a plain open for writing would demand;
// a link must lead to a regular file, which the system finds.
bool OutputFile::check_name() {
    link_target_name_.clear();
    struct stat entry {};
    if (fstatat(folder_fd_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        exists_ = false;
        return errno == ENOENT;
    }
    exists_ = true;
    entry_id_ = identity_of(entry);
    const bool link = S_ISLNK(entry.st_mode);
    if (!link && !S_ISREG(entry.st_mode)) {
        reason_ = S_ISDIR(entry.st_mode) ? "it is a folder" : "it is not a regular file";
        return false;
    }
    const int flags = link ? O_PATH : O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = openat(folder_fd_, name_.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat target {};
    const bool stated = fstat(fd, &target) == 0;
    bool ok = stated && S_ISREG(target.st_mode);
    if (stated && !ok) reason_ = "it is a link to something other than a regular file";
    if (ok && link) {
        char path[4096];
        const ssize_t length = readlink(proc_fd_path(fd).c_str(), path, sizeof path);
        ok = length > 0 && static_cast<std::size_t>(length) < sizeof path;
        if (ok) link_target_name_ = split_last_component({path, std::size_t(length)}).second;
    }
    close(fd);
    if (ok && !link && identity_of(target) != entry_id_)
        reason_ = "it changed while it was looked at";
    if (!ok || (!link && identity_of(target) != entry_id_)) return false;
    replaced_id_ = identity_of(target);
    replaced_owner_ = target.st_uid;
    replaced_group_ = target.st_gid;
    replaced_mode_ = target.st_mode & 07777 & ~(S_ISUID | S_ISGID);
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
    return temp_named_;
}

// The replaced file's owner and group where the process may set them (the group alone when
// only that is allowed), then its permission bits: after the change of owner, which would
// clear set-user-id anyway, and without set-user-id and set-group-id.
bool OutputFile::give_identity() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    temp_id_ = identity_of(st);
    if (!exists_) return true;
    if (fchown(fd_, replaced_owner_, replaced_group_) != 0)
        (void)fchown(fd_, static_cast<uid_t>(-1), replaced_group_);
    return fchmod(fd_, replaced_mode_) == 0;
}

Outcome OutputFile::append(std::span<const std::uint8_t> bytes) {
    errno = 0;
    if (fd_ < 0 || !write_all(fd_, bytes, size_)) return failure();
    start_writeback();
    return {};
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

Outcome OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    errno = 0;
    if (fd_ < 0) return failure();
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failure();
    std::uint64_t written = 0;
    if (!write_all(fd_, bytes, written)) return failure();
    if (lseek(fd_, end, SEEK_SET) < 0) return failure();
    return {};
}

Outcome OutputFile::commit() {
    errno = 0;
    if (fd_ < 0) return failure();
    SignalBlock block;
    bool ok = fsync(fd_) == 0 && (temp_named_ || name_temporary());
    const int sync_error = errno;
    ok = close(std::exchange(fd_, -1)) == 0 && ok;
    if (!ok && errno == 0) errno = sync_error;
    ok = ok && put_in_place();
    Outcome result = ok ? Outcome{} : failure();
    discard();
    return result;
}

// An unnamed temporary file gets its hidden name only now, for the rename.
bool OutputFile::name_temporary() {
    temp_named_ = take_hidden_name(hidden_, folder_fd_, [&](const char* name) {
        return linkat(AT_FDCWD, proc_fd_path(fd_).c_str(), folder_fd_, name, AT_SYMLINK_FOLLOW) ==
               0;
    });
    return temp_named_;
}

// A name that held nothing is taken only if it still holds nothing. Otherwise the new file
// and what the name holds swap places in one step, and the swap is undone unless what came
// out is what open() checked and the folder is on storage; what came out is removed last.
bool OutputFile::put_in_place() {
    const char* temp = hidden_.name.data();
    const char* name = name_.c_str();
    if (!exists_) {
        if (renameat2(folder_fd_, temp, folder_fd_, name, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) reason_ = "another program made it meanwhile";
            if (!unsupported(errno) || renameat(folder_fd_, temp, folder_fd_, name) != 0)
                return false;
        }
        clear_hidden_name();
        if (sync_folder()) return true;
        unlinkat(folder_fd_, name, 0);
        return false;
    }
    if (renameat2(folder_fd_, temp, folder_fd_, name, RENAME_EXCHANGE) != 0)
        return unsupported(errno) && put_in_place_by_rename();
    struct stat out {};
    const bool same =
        fstatat(folder_fd_, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(out) == entry_id_;
    if (!same) reason_ = "another program replaced it meanwhile";
    if (!same || !sync_folder()) {
        // Should even the swap back fail, both files stay rather than the old one be lost.
        if (renameat2(folder_fd_, temp, folder_fd_, name, RENAME_EXCHANGE) != 0)
            clear_hidden_name();
        return false;
    }
    return true; // discard() removes the old file, now under the hidden name
}

// Where the file system cannot swap two names: the name is checked, then replaced.
bool OutputFile::put_in_place_by_rename() {
    struct stat now {};
    if (fstatat(folder_fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(now) != entry_id_) {
        reason_ = "another program replaced it meanwhile";
        return false;
    }
    if (renameat(folder_fd_, hidden_.name.data(), folder_fd_, name_.c_str()) != 0) return false;
    clear_hidden_name();
    return sync_folder();
}

bool OutputFile::sync_folder() {
    return !folder_syncable_ || fsync(folder_fd_) == 0;
}

void OutputFile::clear_hidden_name() {
    if (signal_state.pending.load() == &hidden_) signal_state.pending.store(nullptr);
    hidden_.name.fill('\0');
    temp_named_ = false;
}

void OutputFile::discard() {
    SignalBlock block;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = written_back_ = 0;
    if (hidden_.name[0] != '\0') unlinkat(folder_fd_, hidden_.name.data(), 0);
    clear_hidden_name();
    if (folder_fd_ >= 0) close(folder_fd_);
    folder_fd_ = -1;
}

void block_run_signals() {
    const sigset_t set = outside_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_signal_handling() {
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : outside_signals) install_handler(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_handler(sig);
    for (int sig : own_signals) install_handler(sig);
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

} // namespace kafto::platform
