// SPDX-License-Identifier: MIT
// Runs the real kafto and kafto-view binaries in a scratch folder, as a user's shell would, and
// captures what it does: standard output and standard error apart, exit status or signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kafto::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Every file and folder below it, as paths relative to it, sorted, hidden ones included.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
};

struct RunOptions {
    std::optional<std::uint64_t> file_size_limit; // bytes, as `ulimit -f` sets it
    std::chrono::seconds timeout{120};
    bool stdout_terminal = false;        // standard output on a terminal instead of a pipe
    bool stderr_terminal = false;        // standard error on a terminal too
    std::vector<int> closed_descriptors; // of 0, 1 and 2: closed when the program starts
    // A program that runs the program, such as strace with its options, looked up in PATH.
    std::vector<std::string> command_prefix;
};

struct RunResult {
    std::string out;
    std::string err;
    int exit_status = -1; // when it exited
    int signal = 0;       // when a signal ended it
    bool timed_out = false;
    long peak_memory_kib = 0; // the most memory the process held at once (its peak RSS)
};

// Runs program with `args` in `dir`: standard input /dev/null, default signal dispositions,
// no core files.
RunResult run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                      const std::vector<std::string>& args, const RunOptions& options = {});
// Reads a started child's standard output and error from out_fd and err_fd to their end (or
// until the time-out, which kills it), closes them, waits for the child and records how it
// ended, for a caller that started the child its own way.
void finish_child(int pid, int& out_fd, int& err_fd, RunResult& result,
                  std::chrono::seconds timeout);

// run_program with the kafto and the kafto-view that this build made.
RunResult run_kafto(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const RunOptions& options = {});
RunResult run_kafto_view(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// A kafto process that runs while the test watches its output.
class RunningKafto {
  public:
    RunningKafto(const std::filesystem::path& dir, const std::vector<std::string>& args);
    // Another program of this build, such as kafto-view.
    RunningKafto(const std::filesystem::path& program, const std::filesystem::path& dir,
                 const std::vector<std::string>& args);
    ~RunningKafto();
    RunningKafto(const RunningKafto&) = delete;
    RunningKafto& operator=(const RunningKafto&) = delete;

    // Reads standard output until `done(output so far)` holds; false at its end or time-out.
    // Once the test stops reading, a run that prints more than a pipe holds has to wait.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    std::chrono::seconds timeout = std::chrono::seconds{60});
    void send(int sig);
    int pid() const { return pid_; }
    // Whether the process has ended (it stays to be collected by finish()).
    bool ended() const;
    // Closes the test's end of standard output, as a reader that goes away does.
    void close_output();
    // Reads the rest and waits for the end.
    RunResult finish(std::chrono::seconds timeout = std::chrono::seconds{120});

  private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    RunResult result_;
};

// Whether the child process `pid` has ended; it stays to be waited for.
bool child_has_ended(int pid);

// Runs command with sh and returns its standard output.
std::string shell_output(const std::string& command);
// Whether sh finds the program (ffmpeg, mandoc, dpkg-deb) on the PATH.
bool have_program(const std::string& name);

// The names of ScratchDir::names() without the hidden temporary file of a run, which only a
// file system without unnamed temporary files shows.
std::vector<std::string> without_temporary_file(std::vector<std::string> names);
// Whether the file system under `dir` makes unnamed temporary files (O_TMPFILE).
bool makes_unnamed_files(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace kafto::testing

namespace kafto::testing {

// Console text as a user sees it, spelt out here rather than taken from the program.
inline const std::string banner_text = "\nKAFTO 0.5b\n\n";
inline const std::string usage_text =
    "Usage:  KAFTO [?] filespec[.TGA] [outfilename[.FLI]] /pp /speed=n\n";

// The progress lines of a run that codes these names, in file order.
std::string frame_lines(const std::vector<std::string>& names);

// Creates a small valid image at each relative path (folders made as needed).
void make_images(const std::filesystem::path& dir, const std::vector<std::string>& names);

// `count` names of one 1 x 1 image (hard links), each `length` characters long, in the
// order a run reads them. Their progress lines soon fill a pipe, so a run whose output the
// test stops reading has to wait long before it reaches its last image.
std::vector<std::string> make_long_named_images(const std::filesystem::path& dir, std::size_t count,
                                                std::size_t length);

} // namespace kafto::testing
