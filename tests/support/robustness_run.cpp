// SPDX-License-Identifier: MIT
#include "support/robustness_run.h"

#include "common/frame.h"
#include "decoder/decoder.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

// Handed to posix_spawn, so that the child gets this process's environment.
extern char** environ;

namespace kafto::testing {

namespace fs = std::filesystem;

namespace {

// The decoder's frames against the model's pictures; the model's run is the one expected.
std::string check_file(const std::string& file, const std::vector<RunImage>& images,
                       const std::vector<std::size_t>& order) {
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    format::FileHeader header;
    std::vector<Picture> frames;
    decoder::Error error;
    if (!decoder::decode(bytes, header, frames, error))
        return "the decoder rejects the file: " + decoder::describe(error);
    // Must come before the comparison, which indexes frames by the model's picture number.
    if (frames.size() != order.size()) return "wrong number of frame records";
    // The header counts one frame fewer than there are records: five records go with a count of 4.
    if (header.frames != order.size() - 1) return "wrong frame count in the header";
    std::string fault;
    model_run(images, order, [&](std::size_t k, const Picture& picture, const Picture&) {
        // The callback runs for every picture, so the test of `fault` keeps the first difference
        // and skips the later comparisons.
        if (fault.empty() && !same_but_last_pixel(picture, frames[k]))
            fault = "frame " + std::to_string(k) + " differs from the loaded picture";
    });
    return fault;
}

// Runs kafto in `dir` as run_kafto() does, but started with posix_spawn: thousands of runs
// from a sanitizer build's large address space cost far less than with fork.
RunResult spawn_kafto(const fs::path& dir, const std::vector<std::string>& args,
                      std::chrono::seconds timeout) {
    // Close-on-exec keeps these descriptors out of the child, which is left with just the copies
    // made as 1 and 2 below.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv_store{KAFTO_BINARY};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of argv_store, so that vector must be complete before this and
    // outlive the spawn.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a run that reads it meets the end of file and does not wait.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Changes the folder in the child alone; the test process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the signal mask would otherwise pass on to the child. All signals go
    // back to their defaults and none is blocked, whatever the test process has set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two sets take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copies of the write ends have to go, or reading the pipes would never meet the
    // end of file.
    close(out[1]);
    close(err[1]);
    // posix_spawn returns the error number itself, and 0 for success. No child holds the pipes
    // then, so the read ends are closed here.
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("posix_spawn failed");
    }

    RunResult result;
    int out_fd = out[0];
    int err_fd = err[0];
    finish_child(pid, out_fd, err_fd, result, timeout);
    return result;
}

// A complete run says nothing on standard error but warnings (of images cut at the frame's
// edge, say), each a line of its own.
bool only_warnings(const std::string& err) {
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        // A last line without its line break counts as a fault, as does any line with another
        // prefix. Empty text passes.
        if (end == std::string::npos || err.compare(at, 7, "kafto: ") != 0) return false;
        // A match in a later line lies beyond `end`, and no match gives npos, which is larger
        // still, so this looks at the current line alone.
        if (err.find(".TGA: ", at) < end) return false; // a file named, as a failure names it
        at = end + 1;
    }
    return true;
}

} // namespace

Outcome run_and_check(const ScratchDir& dir, const std::vector<RunImage>& images, bool pingpong,
                      std::chrono::seconds timeout) {
    std::vector<std::string> inputs;
    for (const RunImage& image : images) {
        write_file(dir / image.name, std::string(image.bytes.begin(), image.bytes.end()));
        inputs.push_back(image.name);
    }
    // No shell comes between, so the program receives the "*" as it is.
    std::vector<std::string> args{"*", "out"};
    if (pingpong) args.push_back("/pp");
    const RunResult r = spawn_kafto(dir.path(), args, timeout);

    const std::vector<std::size_t> order = model_frame_order(images.size(), pingpong);
    const ModelRun model = model_run(images, order);
    const std::string expected = banner_text + model.console;
    Outcome outcome;
    outcome.completed = model.failure == Status::ok;
    outcome.message = status_message(model.failure);

    // Returns the first fault found, or an empty string. The time-out and the signal come first,
    // so that a run that hung or crashed is reported as that and not by the output it lacks.
    const auto fault = [&]() -> std::string {
        if (r.timed_out) return "the run did not end within the time-out";
        if (r.signal != 0) return "the run ended by signal " + std::to_string(r.signal);
        // A failed run must give exactly the model's error line, while a completed one may give
        // warnings of any number.
        if (!outcome.completed && r.err != model.error_line)
            return "standard error: " + r.err + "\nexpected:\n" + model.error_line;
        if (outcome.completed && !only_warnings(r.err)) return "standard error: " + r.err;
        if (r.exit_status != (outcome.completed ? 0 : 1))
            return "exit status " + std::to_string(r.exit_status);
        if (r.out != expected) return "standard output:\n" + r.out + "\nexpected:\n" + expected;
        std::vector<std::string> left = dir.names();
        std::vector<std::string> want = inputs;
        // The output is expected only after a completed run, so a failed run that leaves one
        // behind is a fault. The lists are compared in order, hence the sort.
        if (outcome.completed) want.push_back("OUT.FLI");
        std::sort(want.begin(), want.end());
        if (left != want) return "the folder holds other files than the inputs and the output";
        // A failed run has no film to decode.
        if (!outcome.completed) return {};
        return check_file(read_file(dir / "OUT.FLI"), images, order);
    };
    outcome.fault = fault();

    std::error_code ignored;
    // Empties the folder for the next run in it. This has to follow fault(), which lists the
    // folder and reads the output, and a failed removal does not change the outcome.
    for (const auto& name : dir.names()) fs::remove_all(dir / name, ignored);
    return outcome;
}

} // namespace kafto::testing
