// SPDX-License-Identifier: MIT
// FileSource: a file's bytes for the decoder's Reader, read piece by piece into one reused
// buffer, so that reading a file takes memory for its largest piece, not for the file.
#pragma once

#include "decoder/decoder.h"
#include "system/output_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kafto::decoder {

class FileSource : public ByteSource {
  public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    // Opens path. Something that is not a regular file (a pipe, a terminal) cannot be read
    // at an offset; it is read whole into memory. On failure says why in problem.
    bool open(const std::string& path, std::string& problem);

    std::size_t size() const override { return size_; }
    // The file opened, by device and inode, so that no output is written over it.
    const system::FileId& identity() const { return identity_; }
    bool read(std::size_t offset, std::size_t n, std::span<const std::uint8_t>& bytes,
              std::string& problem) override;

  private:
    bool read_whole(std::string& problem);

    int descriptor_ = -1;
    std::size_t size_ = 0;
    bool whole_ = false;
    system::FileId identity_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace kafto::decoder
