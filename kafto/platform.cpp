// SPDX-License-Identifier: MIT
#include "kafto/platform.h"

#include "common/ascii.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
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

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

namespace {

// The process's mapped buffer bytes: one count for all the threads' buffers.
struct MappedCount {
    std::atomic<std::size_t> now{0};
    std::atomic<std::size_t> peak{0};

    void add(std::size_t n) {
        const std::size_t held = now.fetch_add(n) + n;
        std::size_t seen = peak.load();
        while (held > seen && !peak.compare_exchange_weak(seen, held)) {
        }
    }
    void remove(std::size_t n) { now.fetch_sub(n); }
};
MappedCount mapped_count;

} // namespace

std::size_t ByteBuffer::mapped_now() {
    return mapped_count.now.load();
}

std::size_t ByteBuffer::mapped_peak() {
    return mapped_count.peak.load();
}

void ByteBuffer::reset_peak() {
    mapped_count.peak.store(mapped_count.now.load());
}

std::size_t ByteBuffer::storage_for(std::size_t n) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

void ByteBuffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    const std::size_t room = storage_for(n);
    mapped_count.add(room);
    void* grown = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (grown == MAP_FAILED) {
        mapped_count.remove(room);
        throw std::bad_alloc();
    }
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
    if (data_ != nullptr) {
        munmap(data_, capacity_);
        mapped_count.remove(capacity_);
    }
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

} // namespace kafto::platform
