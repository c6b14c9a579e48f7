// SPDX-License-Identifier: MIT
#include "decoder/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kafto::decoder {

FileSource::~FileSource() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool FileSource::open(const std::string& path, std::string& problem) {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // When the open fails, fstat is skipped, so errno still names the failure that stopped the
    // call.
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    identity_ = {static_cast<std::uint64_t>(status.st_dev),
                 static_cast<std::uint64_t>(status.st_ino)};
    // A read-only open of a directory succeeds, so it has to be refused here.
    if (S_ISDIR(status.st_mode)) {
        problem = std::strerror(EISDIR);
        return false;
    }
    if (!S_ISREG(status.st_mode)) return read_whole(problem);
    size_ = static_cast<std::size_t>(status.st_size);
    return true;
}

bool FileSource::read_whole(std::string& problem) {
    whole_ = true;
    std::uint8_t block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor_, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        buffer_.insert(buffer_.end(), block, block + got);
    }
    // The length of a pipe is known only once read has returned 0.
    size_ = buffer_.size();
    return true;
}

bool FileSource::read(std::size_t offset, std::size_t n, std::span<const std::uint8_t>& bytes,
                      std::string& problem) {
    if (whole_) {
        bytes = std::span<const std::uint8_t>(buffer_).subspan(offset, n);
        return true;
    }
    // Growing may move the storage and reading overwrites it, so spans from earlier calls end
    // here.
    if (buffer_.size() < n) buffer_.resize(n);
    std::size_t done = 0;
    while (done < n) {
        // pread may deliver less than asked: if 100 bytes are wanted and 60 come, the next turn
        // asks for 40 at offset + 60.
        const ssize_t got = ::pread(descriptor_, buffer_.data() + done, n - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = std::strerror(errno);
            return false;
        }
        // Without this exit, a file cut below the requested range would give 0 on every turn and
        // the loop would not end.
        if (got == 0) {
            problem = "the file got shorter while it was read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    // Cut to n, since an earlier, larger read may have left the buffer longer.
    bytes = std::span<const std::uint8_t>(buffer_.data(), n);
    return true;
}

} // namespace kafto::decoder
