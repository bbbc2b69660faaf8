// Child processes on POSIX: posix_spawnp (which reports exec failures), pipes drained with poll.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/unique_resource.hpp"

extern char** environ;

namespace corvanta::platform {
namespace {

constexpr int no_descriptor() { return -1; }
using Fd = UniqueResource<int, ::close, no_descriptor>;

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::uint32_t decode_wait_status(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));  // shell convention
    return 1;
}

// Owns spawn file actions.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Owns spawn attributes.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

// Linux builds print through CUPS; only the test builds of the PowerShell print system start
// PowerShell, through the launcher that the tests put first on PATH.
Result<std::string> powershell_program() { return std::string("powershell"); }

// Starts the program with the given descriptors in a process group of its own, so a run that
// overstays is killed with everything it started.
Result<pid_t> spawn_in_own_group(const std::string& program, const std::vector<std::string>& args,
                                 const FileActions& files) {
    SpawnAttributes attributes;
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    const int spawn_error =
        ::posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    if (spawn_error != 0) return fail(os_error_text(spawn_error));
    return pid;
}

Result<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                    const RunLimits& limits) {
    if (auto ok = check_no_nul(program, args); !ok) return fail(ok.error());
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC: children started at the same time by other threads must not inherit these ends,
    // or this run would wait for their exit before it sees the end of its output.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), 2);
    auto spawned = spawn_in_own_group(program, args, files);
    if (!spawned) return fail(spawned.error());
    const pid_t pid = *spawned;
    out_write.reset();
    err_write.reset();

    using SteadyClock = std::chrono::steady_clock;
    const auto started = SteadyClock::now();
    auto next_watch = started + limits.watch_interval;
    bool killed = false;
    std::optional<SteadyClock::time_point> killed_at;
    CapturedOutput output;
    const auto kill_group = [&] {
        ::kill(-pid, SIGKILL);
        killed = true;
        killed_at = SteadyClock::now();
    };
    // Between passes: whether a limit has been reached, and how long poll may sleep until the next check.
    const auto check = [&]() -> int {
        if (killed) return 50;
        const auto now = SteadyClock::now();
        if (limits.time_limit && now - started >= *limits.time_limit) {
            output.timed_out = true;
            kill_group();
            return 50;
        }
        if (limits.watch && now >= next_watch) {
            next_watch = now + limits.watch_interval;
            if (auto stop = limits.watch()) {
                output.watch_stop = std::move(stop);
                kill_group();
                return 50;
            }
        }
        if (!limits.time_limit && !limits.watch) return -1;
        auto wait = limits.watch ? next_watch - now : SteadyClock::duration::max();
        if (limits.time_limit) wait = std::min(wait, started + *limits.time_limit - now);
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    };

    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        // A process that left the group before the kill could hold the pipes for good; after a
        // kill the output so far is enough.
        if (killed_at && SteadyClock::now() - *killed_at > std::chrono::seconds(2)) break;
        const int ready = ::poll(fds, 2, check());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; fall through to reaping the child
        }
        for (int n = 0; n < 2; ++n) {
            if (fds[n].fd < 0 || fds[n].revents == 0) continue;
            const ssize_t got = ::read(fds[n].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[n]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[n].fd = -1;  // end of this stream
                --open_streams;
            }
        }
    }
    // Both streams have ended; a process may still run after closing them.
    int status = 0;
    for (;;) {
        const bool block = killed || (!limits.time_limit && !limits.watch);
        const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        const int wait = check();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? 20 : std::clamp(wait, 1, 20)));
    }
    output.exit_code = killed ? 1 : decode_wait_status(status);
    return output;
}

struct Child::State {
    pid_t pid = -1;
    bool reaped = false;
    bool killed = false;
    std::uint32_t exit_code = 0;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    // A child that was killed dies at once; reap it so it does not linger as a zombie. A child that
    // is still running is left alone (its exit is reaped by init once this process ends).
    if (state_ && state_->killed && !state_->reaped) ::waitpid(state_->pid, nullptr, 0);
}

Result<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args) {
    if (auto ok = check_no_nul(program, args); !ok) return fail(ok.error());
    auto argv = make_argv(program, args);
    pid_t pid = 0;
    const int spawn_error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawn_error != 0) return fail(os_error_text(spawn_error));
    auto state = std::make_unique<State>();
    state->pid = pid;
    return Child(std::move(state));
}

Result<std::optional<std::uint32_t>> Child::try_wait() {
    if (state_->reaped) return std::optional<std::uint32_t>(state_->exit_code);
    int status = 0;
    const pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
    if (done < 0) return fail(last_os_error_text());
    if (done == 0) return std::optional<std::uint32_t>();
    state_->reaped = true;
    state_->exit_code = decode_wait_status(status);
    return std::optional<std::uint32_t>(state_->exit_code);
}

Result<void> Child::terminate() {
    if (state_->reaped) return {};
    if (::kill(state_->pid, SIGKILL) != 0) return fail(last_os_error_text());
    state_->killed = true;
    return {};
}

struct PipedChild::State {
    pid_t pid = -1;
    Fd input, output, error;
    bool reaped = false;
    std::uint32_t code = 0;
};

PipedChild::PipedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;

PipedChild::~PipedChild() {
    if (!state_) return;
    kill();
    (void)exit_code(true);
}

Result<PipedChild> PipedChild::start(const std::string& program, const std::vector<std::string>& args) {
    if (auto ok = check_no_nul(program, args); !ok) return fail(ok.error());
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC: no other child may inherit these ends, or the streams would outlive this one.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    FileActions files;
    posix_spawn_file_actions_adddup2(&files.actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&files.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&files.actions, err_write.get(), 2);
    auto spawned = spawn_in_own_group(program, args, files);
    if (!spawned) return fail(spawned.error());
    auto state = std::make_unique<State>();
    state->pid = *spawned;
    state->input = std::move(in_write);
    state->output = std::move(out_read);
    state->error = std::move(err_read);
    return PipedChild(std::move(state));
}

Result<void> PipedChild::write_input(std::string_view bytes) {
    // A write to a child that has died raises SIGPIPE, which would end the agent. It is blocked for
    // this thread during the write, and one it raised is taken off the thread before unblocking, so
    // the write fails with EPIPE instead.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int failure = 0;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(state_->input.get(), bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (failure == EPIPE) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0) return fail(os_error_text(failure));
    return {};
}

namespace {
std::string read_some(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) return std::string(buffer, static_cast<std::size_t>(got));
        if (got < 0 && errno == EINTR) continue;
        return {};
    }
}
}  // namespace

std::string PipedChild::read_output() { return read_some(state_->output.get()); }
std::string PipedChild::read_error() { return read_some(state_->error.get()); }

void PipedChild::kill() {
    if (!state_->reaped) ::kill(-state_->pid, SIGKILL);
}

std::optional<std::uint32_t> PipedChild::exit_code(bool wait) {
    if (state_->reaped) return state_->code;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(state_->pid, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != state_->pid) return std::nullopt;
    state_->reaped = true;
    state_->code = decode_wait_status(status);
    return state_->code;
}

}  // namespace corvanta::platform
