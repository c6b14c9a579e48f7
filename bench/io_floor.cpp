// SPDX-License-Identifier: MIT
// The floor the end-to-end bench holds kafto against: the input and output work any tool that
// turns these files into one output file must do, and nothing else. It reads every input
// file on as many threads as the process may use CPUs (each thread with one buffer of its
// own, reused, so no fresh page a file), and meanwhile writes an output of the given size as
// kafto writes its own: a temporary file in the target folder, written in 1 MB pieces with
// the writeback started every 2 MB, synced, renamed into place, the folder synced.
//
//   io_floor OUTPUT BYTES FILE...
//
// Exit status 0, or 1 with a message on standard error when a file cannot be read or the
// output cannot be written.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Inputs {
    std::vector<const char*> names;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
};

bool read_whole(const char* name, std::vector<char>& buffer) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && buffer.size() < std::size_t(st.st_size) + 1)
        buffer.resize(std::size_t(st.st_size) + 1);
    while (ok) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 && errno != EINTR) ok = false;
    }
    return close(fd) == 0 && ok;
}

void read_files(Inputs& inputs) {
    std::vector<char> buffer;
    for (std::size_t i; (i = inputs.next.fetch_add(1)) < inputs.names.size();) {
        if (!read_whole(inputs.names[i], buffer)) {
            std::fprintf(stderr, "io_floor: cannot read %s\n", inputs.names[i]);
            inputs.failed = true;
        }
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= std::size_t(done);
    }
    return true;
}

bool write_output(const std::string& path, unsigned long long size) {
    const std::string temp = path + ".io_floor-tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::vector<char> piece(std::size_t{1} << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = char(i * 131 + 7);
    constexpr unsigned long long writeback_step = 2ull << 20;
    unsigned long long written = 0, written_back = 0;
    bool ok = true;
    while (ok && written < size) {
        const std::size_t n =
            std::size_t(std::min<unsigned long long>(piece.size(), size - written));
        ok = write_all(fd, piece.data(), n);
        written += n;
        if (written - written_back >= writeback_step) {
            (void)sync_file_range(fd, off_t(written_back), off_t(written - written_back),
                                  SYNC_FILE_RANGE_WRITE);
            written_back = written;
        }
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    const std::string folder = path.find('/') == std::string::npos
                                   ? std::string(".")
                                   : path.substr(0, path.rfind('/') + 1);
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && folder_fd >= 0 && fsync(folder_fd) == 0;
    if (folder_fd >= 0) close(folder_fd);
    if (!ok) unlink(temp.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: io_floor OUTPUT BYTES FILE...\n");
        return 2;
    }
    const std::string output = argv[1];
    const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    Inputs inputs;
    inputs.names.assign(argv + 3, argv + argc);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    std::vector<std::thread> readers;
    for (int t = 0; t < std::max(count, 1); ++t) readers.emplace_back(read_files, std::ref(inputs));
    const bool written = write_output(output, size);
    for (std::thread& reader : readers) reader.join();
    if (!written) std::fprintf(stderr, "io_floor: cannot write %s\n", output.c_str());
    return written && !inputs.failed ? 0 : 1;
}
