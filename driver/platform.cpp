#include "driver/platform.h"

#include "common/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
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

bool is_ordinary_file(int dir_fd, const char* name) {
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) return false; // a link to nothing, or gone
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
        if (!is_ordinary_file(dirfd(d), entry->d_name)) continue;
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

Status ImageFile::open(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that never comes.
    fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Status::cant_open;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Status::cant_open;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return Status::ok;
}

// A file that says it is empty may still hold bytes (some system files do): it is read to
// its end. Any other file is read in one call where the system allows.
Status ImageFile::read_to(std::size_t want, ByteBuffer& into) {
    if (size_ > 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_));
    while (into.size_ < want) {
        if (into.size_ == into.capacity_) into.reserve(want);
        const std::size_t ask = std::min(want, into.capacity_) - into.size_;
        const ssize_t got = read(fd_, into.data_ + into.size_, ask);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::cant_read;
        if (got == 0) break;
        into.size_ += static_cast<std::size_t>(got);
    }
    return Status::ok;
}

Status ImageFile::read_some(std::span<std::uint8_t> out, std::size_t& got) {
    got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd_, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::cant_read;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return Status::ok;
}

int available_cpus() {
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0) return std::max(count, 1);
        if (errno != EINVAL) break; // EINVAL: the mask is larger than the set
    }
    return 1;
}

// ---- Output file and signals ---------------------------------------------------------------

namespace {

// The temporary file a signal handler must remove: set and cleared with the terminating
// signals blocked, so the handler never sees a half-made state.
std::atomic<const char*> pending_temp{nullptr};

// SIGPIPE too: a reader that goes away (`kafto ... | head`) must not leave the file behind.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    sigset_t saved_;
};

extern "C" void remove_temp_and_die(int sig) {
    if (const char* path = pending_temp.load()) unlink(path);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Follows a chain of links to the name that finally gets written, as opening the name for
// writing would. A relative link is taken from the folder of the link itself.
std::string final_target(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t len = readlink(path.c_str(), link.data(), link.size());
        if (len < 0 || static_cast<std::size_t>(len) >= link.size()) return path;
        link.resize(static_cast<std::size_t>(len));
        if (link.empty() || link.front() == '/') {
            path = link;
        } else {
            path = std::string(split_last_component(path).first) + link;
        }
    }
    return path; // a loop of links: the checks below refuse it
}

// An existing target must be a regular file this user may write; a missing one is created.
bool target_replaceable(const std::string& target, struct stat& st, bool& exists) {
    exists = false;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    exists = true;
    return true;
}

std::string random_suffix() {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out(8, 'x');
    for (char& c : out) c = digits[device() % (sizeof digits - 1)];
    return out;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(done));
    }
    return true;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& name) {
    discard();
    target_ = final_target(name);
    struct stat old {};
    bool exists = false;
    if (!target_replaceable(target_, old, exists)) return false;
    const std::string dir(split_last_component(target_).first);
    for (int attempt = 0; attempt < 100; ++attempt) {
        SignalBlock block;
        temp_ = dir + ".kafto-" + random_suffix() + ".tmp";
        // 0666 as a plain create would use, so a new file gets the permissions the umask allows.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            pending_temp.store(temp_.c_str());
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        return false;
    }
    struct stat st {};
    const bool ok = fstat(fd_, &st) == 0 && (!exists || fchmod(fd_, old.st_mode & 07777) == 0);
    if (!ok) {
        discard();
        return false;
    }
    temp_id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool OutputFile::append(std::span<const std::uint8_t> bytes) {
    return fd_ >= 0 && write_all(fd_, bytes);
}

bool OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return false;
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    if (!write_all(fd_, bytes)) return false;
    return lseek(fd_, end, SEEK_SET) >= 0;
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    SignalBlock block;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
        unlink(temp_.c_str());
        pending_temp.store(nullptr);
        temp_.clear();
        return false;
    }
    pending_temp.store(nullptr);
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    SignalBlock block;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        if (pending_temp.load() == temp_.c_str()) pending_temp.store(nullptr);
    }
    temp_.clear();
}

void block_run_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_signal_handling() {
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : cleanup_signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue; // as under nohup: the caller asked us to stay
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : cleanup_signals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

} // namespace kafto::platform
