// Child processes on POSIX: posix_spawnp (which reports exec failures), pipes drained with poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

Result<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args) {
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

    auto argv = make_argv(program, args);
    pid_t pid = 0;
    const int spawn_error = ::posix_spawnp(&pid, program.c_str(), &files.actions, nullptr, argv.data(), environ);
    if (spawn_error != 0) return fail(os_error_text(spawn_error));
    out_write.reset();
    err_write.reset();

    CapturedOutput output;
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(last_os_error_text());
    }
    output.exit_code = decode_wait_status(status);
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

}  // namespace corvanta::platform
