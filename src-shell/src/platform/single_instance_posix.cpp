// The single-instance guard on POSIX: an exclusive lock on "{name}.lock" marks the holder (the
// kernel drops it when the holder dies, so a crashed agent never blocks the next start), and the
// holder listens on the unix-domain socket "{name}.sock" beside it. Both live in the private folder
// "{name}-instance" beside the agent's web storage in the user's data folder: the lock guards that
// storage (the printed jobs the page keeps), so two starts that share it always meet at the lock,
// whatever else differs in their environment ($XDG_RUNTIME_DIR set for one start and not for the
// other once let a second agent run). The asking side checks that the holder is this user
// (SO_PEERCRED).
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/unique_resource.hpp"

namespace corvanta::platform {
namespace {

inline int no_descriptor() { return -1; }
using Fd = UniqueResource<int, ::close, no_descriptor>;

// How long a later start waits for the holder: to bind its socket (it may have just taken the
// lock) and to confirm the request.
constexpr auto kHolderWait = std::chrono::seconds(5);

std::string error_text(const std::string& what) { return what + ": " + last_os_error_text(); }

// True when `info` is a folder of this user's that nobody else may enter.
bool private_folder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The user's data folder, where the web view keeps the page's storage: $XDG_DATA_HOME when
// absolute, else ~/.local/share.
Result<std::string> data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data);
    const char* home = std::getenv("HOME");
    std::string home_text = home && home[0] == '/' ? home : "";
    if (home_text.empty()) {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
            found->pw_dir[0] != '/')
            return fail(std::string("neither XDG_DATA_HOME nor a home folder is known"));
        home_text = found->pw_dir;
    }
    return home_text + "/.local/share";
}

// Makes `path` and its missing parents, the new ones private.
Result<void> make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text("cannot create " + part));
        if (slash == std::string::npos) return {};
    }
}

// The folder for the lock and the socket: a private folder "{data}/{name}-instance" beside the
// web storage. Never a folder in the shared temp folder, where another user could make it first
// (or a link of that name) and block or impersonate us.
Result<std::string> guard_folder(const std::string& name) {
    auto data = data_home();
    if (!data) return fail(data.error());
    if (auto made = make_folders(*data); !made) return fail(made.error());
    const std::string folder = *data + "/" + name + "-instance";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text("cannot create " + folder));
    struct stat info{};
    // lstat: a link of that name is refused, wherever it points.
    if (::lstat(folder.c_str(), &info) != 0) return fail(error_text("cannot read " + folder));
    if (!private_folder(info)) return fail(folder + " is not a private folder of this user");
    return folder;
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail("the socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// One line of at most `limit` bytes, or what arrived before the peer closed or the timeout.
std::string read_line(int fd, std::size_t limit) {
    std::string line;
    char c = 0;
    while (line.size() < limit) {
        const ssize_t got = ::recv(fd, &c, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A later start: connect to the holder, ask, wait for the confirmation.
Result<void> ask_holder(const std::string& socket_path, const std::string& request) {
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());
    const auto deadline = std::chrono::steady_clock::now() + kHolderWait;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return fail(error_text("cannot create a socket"));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            // Only a holder of this user may answer for the agent: anyone else's "ok" would end
            // this start while no agent runs.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
                return fail(error_text("cannot check who holds " + socket_path));
            if (peer.uid != ::getuid())
                return fail(socket_path + " is held by another user (uid " + std::to_string(peer.uid) + ")");
            set_receive_timeout(fd.get(), std::chrono::duration_cast<std::chrono::milliseconds>(kHolderWait));
            if (!send_all(fd.get(), request)) return fail(error_text("the running instance could not be asked"));
            if (read_line(fd.get(), 16) != kActivateConfirmation)
                return fail("the running instance (" + socket_path + ") did not confirm the request");
            return {};
        }
        // The holder has taken the lock but not yet bound its socket: wait for it.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR)
            return fail(error_text("the running instance (" + socket_path + ") could not be reached"));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("another instance holds the lock but does not answer on " + socket_path);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

struct InstanceGuard::State {
    Fd lock;
    Fd listener;
    std::string socket_path;
    ActivateHandler activate;
    std::atomic<bool> stopping{false};
    std::thread thread;

    ~State() {
        stopping.store(true);
        // Wakes the accept() below (Linux returns EINVAL for a shut-down listener).
        ::shutdown(listener.get(), SHUT_RDWR);
        if (thread.joinable()) thread.join();
        listener.reset();
        // Removed while the lock is still ours, so it can never remove a successor's socket.
        ::unlink(socket_path.c_str());
    }

    void serve() {
        while (!stopping.load()) {
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) {
                if (stopping.load()) return;
                // A full descriptor table or a dropped connection: try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // The folder is private already; a peer of another user is refused all the same.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) continue;
            // A peer that connects and says nothing must not block the next start.
            set_receive_timeout(client.get(), std::chrono::milliseconds(1000));
            const auto word = activate_request_word(read_line(client.get(), kActivateRequestLimit));
            if (!word) continue;
            activate(*word);
            send_all(client.get(), kActivateConfirmation);
        }
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<std::optional<InstanceGuard>> claim_single_instance(const std::string& name, ActivateHandler activate,
                                                           const std::string& word) {
    if (!valid_instance_name(name)) return fail("'" + name + "' is not a valid instance name");
    auto folder = guard_folder(name);
    if (!folder) return fail(folder.error());
    const std::string lock_path = *folder + "/" + name + ".lock";
    const std::string socket_path = *folder + "/" + name + ".sock";
    auto address = socket_address(socket_path);
    if (!address) return fail(address.error());

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(error_text("cannot open " + lock_path));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(error_text("cannot lock " + lock_path));
        if (auto asked = ask_holder(socket_path, activate_request(word)); !asked) return fail(asked.error());
        return std::optional<InstanceGuard>();
    }

    // The lock is ours: a socket file still there belongs to a holder that is gone.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return fail(error_text("cannot remove " + socket_path));
    auto state = std::make_unique<InstanceGuard::State>();
    state->lock = std::move(lock);
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener) return fail(error_text("cannot create a socket"));
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail(error_text("cannot listen on " + socket_path));
    state->socket_path = socket_path;
    if (::listen(state->listener.get(), 8) != 0) return fail(error_text("cannot listen on " + socket_path));
    state->activate = std::move(activate);
    state->thread = std::thread([raw = state.get()] { raw->serve(); });
    return std::optional<InstanceGuard>(InstanceGuard(std::move(state)));
}

}  // namespace corvanta::platform
