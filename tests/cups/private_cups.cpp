#include "private_cups.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// cupsd runs a backend as root only when the file is owned by root and has no permissions for
// group and others (0700); any other backend runs as the unprivileged User (lp), which could not
// write into this root-owned folder. The test runs as root, so 0700 keeps the backends simple.
constexpr auto kBackendPerms = fs::perms::owner_all;

// argv: job-id user title copies options [file]. Without arguments cupsd asks for the devices the
// backend can discover: none.
constexpr const char* kRecorder = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
dir="${DEVICE_URI#*:}"
if [ $# -ge 6 ]; then cat "$6"; else cat; fi > "$dir/job-$1.data.part" || exit 1
printf '%s\n' "$@" > "$dir/job-$1.argv.part" || exit 1
mv "$dir/job-$1.data.part" "$dir/job-$1.data" && mv "$dir/job-$1.argv.part" "$dir/job-$1.argv"
)";

// Exit status 1 is CUPS_BACKEND_FAILED: the queue's error policy decides what happens to the job.
constexpr const char* kFailing = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
[ $# -ge 6 ] || cat > /dev/null
echo "ERROR: The test printer rejected the job" >&2
exit 1
)";

// A printer that lost its connection: the backend reports why and exits with CUPS_BACKEND_STOP (4),
// so the scheduler stops the queue and keeps the job pending in it.
constexpr const char* kStopping = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
[ $# -ge 6 ] || cat > /dev/null
echo "INFO: The printer is not responding" >&2
exit 4
)";

// A printer out of paper: the job is processing, the printer says why, and nothing comes out.
// exec: cancelling the job ends the sleep itself, not only the shell around it.
constexpr const char* kPaperless = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
[ $# -ge 6 ] || cat > /dev/null
echo "STATE: +media-empty-error" >&2
echo "INFO: The printer is out of paper" >&2
exec sleep 600
)";

bool accepts_connections(const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

PrivateCups::PrivateCups() {
    std::string pattern = (fs::temp_directory_path() / "corvanta-cups-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("private cups: cannot make a folder");
    root_ = pattern;
    try {
        // Filters run as lp and must reach the spool below this folder.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        for (const char* dir : {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log",
                                "bin", "bin/backend", "out"}) {
            fs::create_directory(root_ / dir);
        }
        // cupsd starts every job program through daemon/cups-exec in ServerBin.
        fs::create_directory_symlink("/usr/lib/cups/daemon", root_ / "bin/daemon");
        write_text(root_ / "bin/backend/recorder", kRecorder, kBackendPerms);
        write_text(root_ / "bin/backend/failing", kFailing, kBackendPerms);
        write_text(root_ / "bin/backend/stopping", kStopping, kBackendPerms);
        write_text(root_ / "bin/backend/paperless", kPaperless, kBackendPerms);

        const std::string root = root_.string();
        write_text(root_ / "conf/cupsd.conf",
                   "Listen " + socket() + "\n"
                   "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\nLogLevel warn\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        write_text(root_ / "conf/cups-files.conf",
                   "ServerRoot " + root + "/conf\nServerBin " + root + "/bin\nRequestRoot " + root + "/spool\n"
                   "TempDir " + root + "/spool/tmp\nCacheDir " + root + "/cache\nStateDir " + root + "/state\n"
                   "ErrorLog " + root + "/log/error_log\nAccessLog " + root + "/log/access_log\n"
                   "PageLog " + root + "/log/page_log\nPrintcap " + root + "/conf/printcap\nSystemGroup root\nFileDevice No\n");

        const std::string conf = root + "/conf/cupsd.conf";
        const std::string files = root + "/conf/cups-files.conf";
        const std::string log = root + "/log/cupsd.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const char* argv[] = {"/usr/sbin/cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("private cups: cannot start /usr/sbin/cupsd");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!accepts_connections(socket())) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("private cups: cupsd ended at start:\n" + error_log());
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("private cups: cupsd did not listen:\n" + error_log());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (const char* previous = std::getenv("CUPS_SERVER")) previous_server_ = previous;
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
        cupsSetServer(nullptr);  // libcups caches the server per thread; read CUPS_SERVER again
    } catch (...) {
        stop();
        throw;
    }
}

PrivateCups::~PrivateCups() {
    stop();
    if (previous_server_) {
        ::setenv("CUPS_SERVER", previous_server_->c_str(), 1);
    } else {
        ::unsetenv("CUPS_SERVER");
    }
    cupsSetServer(nullptr);
}

void PrivateCups::freeze() const {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateCups::thaw() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void PrivateCups::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);  // a frozen scheduler could not end
        // SIGTERM lets cupsd end its job processes and close the socket; SIGKILL if it hangs.
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string PrivateCups::run_tool(const std::string& tool, const std::vector<std::string>& args) const {
    auto run = platform::run_captured(tool, args);
    if (!run) throw std::runtime_error("private cups: cannot run " + tool + ": " + run.error());
    if (run->exit_code != 0) {
        throw std::runtime_error("private cups: " + tool + " failed: " + run->stdout_bytes + run->stderr_bytes);
    }
    return run->stdout_bytes;
}

void PrivateCups::add_queue(const std::string& name, const std::string& backend, const std::vector<std::string>& lpadmin_options,
                            const std::optional<fs::path>& folder) {
    // Queue names may hold any letter, so each queue writes to a numbered folder.
    const fs::path out = folder ? fs::absolute(*folder) : root_ / "out" / std::to_string(recordings_.size());
    if (!folder) fs::create_directory(out);
    recordings_[name] = out;
    // No -m: a queue without a driver is a raw queue, which hands the document to the backend as
    // it came.
    std::vector<std::string> args{"-p", name, "-E", "-v", backend + ":" + out.string()};
    args.insert(args.end(), lpadmin_options.begin(), lpadmin_options.end());
    run_tool("lpadmin", args);
}

fs::path PrivateCups::recordings(const std::string& queue) const { return recordings_.at(queue); }

std::optional<RecordedJob> PrivateCups::recorded_job(const std::string& queue, int job_id) const {
    const fs::path base = recordings(queue) / ("job-" + std::to_string(job_id));
    if (!fs::exists(fs::path(base.string() + ".argv"))) return std::nullopt;
    RecordedJob job{read_text(base.string() + ".data"), {}};
    std::istringstream lines(read_text(base.string() + ".argv"));
    for (std::string line; std::getline(lines, line);) job.argv.push_back(line);
    return job;
}

std::size_t PrivateCups::recorded_job_count(const std::string& queue) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(recordings(queue))) count += entry.path().extension() == ".argv";
    return count;
}

std::string PrivateCups::error_log() const {
    return read_text(root_ / "log/cupsd.out") + read_text(root_ / "log/error_log");
}

}  // namespace corvanta::testing
