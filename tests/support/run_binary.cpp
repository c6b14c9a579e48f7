// SPDX-License-Identifier: MIT
#include "support/run_binary.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kafto::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kafto-run-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so afterwards pattern holds the
    // name of the folder it created.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Folders a test made unwritable or unreadable must not stop the removal.
    for (const auto& entry : fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec)) {
        // This runs before the iterator advances, so a folder closed to its owner can be entered
        // on the next step. is_directory follows symbolic links, so links are left out: otherwise
        // the permissions of a folder outside the scratch folder could change.
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iteration yields only what lies below the root, so the root needs its own call before
    // its entries can be removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry :
         fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec))
        out.push_back(entry.path().lexically_relative(path_).string());
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the started program. A write end surviving
    // there under another number would hold the pipe open even after the program closed its
    // standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
}

// A pseudo-terminal: the program writes to its terminal side, the test reads the other.
Pipe make_terminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // O_NOCTTY stops this terminal from becoming the controlling terminal of the test process.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    return {master, terminal};
}

int start_program(const fs::path& program, const fs::path& dir,
                  const std::vector<std::string>& args, const RunOptions& options, int& out_fd,
                  int& err_fd) {
    const Pipe out = options.stdout_terminal ? make_terminal() : make_pipe();
    const Pipe err = options.stderr_terminal ? make_terminal() : make_pipe();
    // The argument list and the folder string are built before the fork, because allocating memory
    // in the child is not async-signal-safe. argv points into argv_store, which therefore must not
    // change once the pointers are taken.
    std::vector<std::string> argv_store = options.command_prefix;
    argv_store.push_back(program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir_str = dir.string();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int null_fd = open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 survive the exec while
        // their originals close. The folder changes only in the child, and a relative program path
        // containing a slash is resolved from there.
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out.write, 1) < 0 ||
            dup2(err.write, 2) < 0 || chdir(dir_str.c_str()) != 0)
            _exit(127);
        // Ignored signals and the signal mask both pass through exec, so what the test runner has
        // set would otherwise change how the program reacts. Signals whose disposition cannot be
        // set just make the call fail, which does no harm.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.file_size_limit) {
            // The soft and the hard limit are the same, so an unprivileged program cannot raise
            // its own limit again.
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        const rlimit no_core{0, 0};
        if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
        // Comes after the dup2 calls, which would otherwise open 0, 1 or 2 again.
        for (int fd : options.closed_descriptors) close(fd);
        execvp(argv[0], argv.data());
        // Reached only when exec fails. The caller then sees an ordinary exit with status 127, the
        // same as for a failed setup step above.
        _exit(127);
    }
    // The parent must drop its own write ends: while one is open, reading never reaches the end
    // and finish_child would run into its time-out.
    close(out.write);
    close(err.write);
    out_fd = out.read;
    err_fd = err.read;
    return pid;
}

// Reads what is ready on the open descriptors, waiting at most `wait_ms`. Closes and clears
// a descriptor at its end.
void pump(int& out_fd, std::string& out, int& err_fd, std::string& err, int wait_ms) {
    // poll ignores a negative descriptor and reports no events for it, so a stream that has
    // already ended can stay in the array.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) <= 0) return;
    int* fd[2] = {&out_fd, &err_fd};
    std::string* text[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, not just POLLIN: a hang-up with no data left is reported as
        // POLLHUP, and the read then finds the end.
        if (*fd[i] < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t got = read(*fd[i], buffer, sizeof buffer);
        if (got > 0) {
            text[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // A read error other than an interruption also counts as the end. On Linux the master
            // side of a pseudo-terminal reports EIO, not a zero read, once its terminal side is
            // closed.
            close(*fd[i]);
            *fd[i] = -1;
        }
    }
}

} // namespace

// Both streams are drained together, so the child cannot block on one full pipe while the test
// waits on the other. The descriptors are left at -1, also when the time-out cuts the reading
// short.
void finish_child(int pid, int& out_fd, int& err_fd, RunResult& result,
                  std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_fd >= 0 || err_fd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // Waiting in slices of at most 100 ms brings the loop back to the deadline check even when
        // the child prints nothing.
        pump(out_fd, result.out, err_fd, result.err, 100);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    out_fd = err_fd = -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reaps the child and returns the resource use of that child alone; a signal arriving in
    // the test process only restarts the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peak_memory_kib = usage.ru_maxrss;
    // At most one of the two applies. The other field keeps its default: exit_status -1 after a
    // signal, signal 0 after an exit.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

RunResult run_program(const fs::path& program, const fs::path& dir,
                      const std::vector<std::string>& args, const RunOptions& options) {
    int out_fd = -1, err_fd = -1;
    const int pid = start_program(program, dir, args, options, out_fd, err_fd);
    RunResult result;
    finish_child(pid, out_fd, err_fd, result, options.timeout);
    return result;
}

RunResult run_kafto(const fs::path& dir, const std::vector<std::string>& args,
                    const RunOptions& options) {
    return run_program(KAFTO_BINARY, dir, args, options);
}

RunResult run_kafto_view(const fs::path& dir, const std::vector<std::string>& args,
                         const RunOptions& options) {
    return run_program(KAFTO_VIEW_BINARY, dir, args, options);
}

RunningKafto::RunningKafto(const fs::path& dir, const std::vector<std::string>& args)
    : RunningKafto(KAFTO_BINARY, dir, args) {}

RunningKafto::RunningKafto(const fs::path& program, const fs::path& dir,
                           const std::vector<std::string>& args) {
    pid_ = start_program(program, dir, args, {}, out_fd_, err_fd_);
}

// After finish() pid_ is -1 and nothing happens here. Otherwise the process is killed and then
// reaped through finish(), so that no zombie stays behind.
RunningKafto::~RunningKafto() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        finish(std::chrono::seconds{10});
    }
}

bool RunningKafto::read_until(const std::function<bool(const std::string&)>& done,
                              std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before reading, so text gathered by an earlier call can satisfy it
    // at once. Standard error is collected along the way, and everything read stays in result_ for
    // finish().
    while (!done(result_.out)) {
        if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
        pump(out_fd_, result_.out, err_fd_, result_.err, 100);
    }
    return true;
}

void RunningKafto::send(int sig) {
    kill(pid_, sig);
}

bool child_has_ended(int pid) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at zero, hence the cleared structure and the comparison with pid. WNOWAIT leaves the child
    // to be reaped later.
    siginfo_t info{};
    return pid > 0 && waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool RunningKafto::ended() const {
    return child_has_ended(pid_);
}

// With -1 in place, later reads skip this stream. The program's next write to the pipe raises
// SIGPIPE, or fails with EPIPE if it ignores that signal.
void RunningKafto::close_output() {
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

// Only the first call waits; later ones return the same result again.
RunResult RunningKafto::finish(std::chrono::seconds timeout) {
    if (pid_ > 0) finish_child(pid_, out_fd_, err_fd_, result_, timeout);
    pid_ = -1;
    return result_;
}

std::string shell_output(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> without_temporary_file(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) {
        // Only the last path component counts, so "sub/.kafto-1.tmp" is dropped too.
        const std::string last = fs::path(name).filename().string();
        return last.starts_with(".kafto-") && last.ends_with(".tmp");
    });
    return names;
}

bool makes_unnamed_files(const fs::path& dir) {
    // The file never gets a name, so closing it removes it and the folder stays as it was.
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kafto::testing

namespace kafto::testing {

std::string frame_lines(const std::vector<std::string>& names) {
    std::string out;
    // model_run assembles the same text piece by piece, so a change of wording, or of the space
    // before the line feed, has to be made in both.
    for (const auto& name : names) out += "Reading " + name + " compressing... \n";
    return out;
}

} // namespace kafto::testing
