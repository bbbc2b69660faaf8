// The single-instance guard on POSIX: one lock beside the web storage whatever the environment,
// and against another local user: folders and links made first in the places the guard uses or
// once used, and a listener of another user that answers in the agent's place. Making files of another user needs root; as any other user
// those cases are skipped.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/random.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace corvanta::platform {
namespace {

namespace fs = std::filesystem;

uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

mode_t mode_of(const fs::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A fresh instance name and a private data folder for one test.
class SingleInstanceSquat : public ::testing::Test {
public:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all);  // others must be able to reach nothing
        fs::create_directories(dir.path() / "tmp");
        fs::permissions(dir.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
    }
    void needs_root() {
        if (::getuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    }
    // Made by "another user": owned by nobody.
    void give_away(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), nobody(), nobody()), 0); }
    fs::path data_guard() const { return dir.path() / "data" / (name + "-instance"); }

    testing::TempDir dir;
    // Short: the socket path "{temp dir}/data/{name}-instance/{name}.sock" must fit in 108 bytes.
    std::string name = "si-" + new_uuid_v4()->substr(0, 6);
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    testing::ScopedEnv temp{"TMPDIR", (dir.path() / "tmp").string()};
    std::atomic<int> activated{0};

    Result<std::optional<InstanceGuard>> claim() {
        return claim_single_instance(name, [this](const std::string&) { ++activated; });
    }
};

// The guard lives in a private folder beside the web storage: a start with $XDG_RUNTIME_DIR and
// one without (from the desktop and from a shell) share the storage, so they meet at one lock and
// the second hands over to the first.
TEST_F(SingleInstanceSquat, StartsThatShareTheStorageMeetWhateverTheRuntimeFolder) {
    const fs::path run = dir.path() / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    std::optional<testing::ScopedEnv> runtime;
    runtime.emplace("XDG_RUNTIME_DIR", run.string());
    auto first = claim();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(mode_of(data_guard()), 0700u);
    EXPECT_TRUE(fs::exists(data_guard() / (name + ".sock")));
    runtime.reset();
    testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto second = claim();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(activated.load(), 1);
}

// What another user can make first no longer stops the agent: the old temp-folder place and the
// runtime folder are not used.
TEST_F(SingleInstanceSquat, SquattedPlacesArePassedOver) {
    needs_root();
    const fs::path old_place = dir.path() / "tmp" / (name + "-" + std::to_string(::getuid()));
    struct Case {
        const char* what;
        std::optional<fs::path> runtime;  // $XDG_RUNTIME_DIR; nothing leaves it unset
        void (*make)(SingleInstanceSquat& test, const fs::path& old_place, const fs::path& runtime);
    };
    const fs::path runtime = dir.path() / "run";
    const Case cases[] = {
        {"folder of another user at the temp-folder place", std::nullopt,
         [](SingleInstanceSquat& t, const fs::path& old, const fs::path&) {
             fs::create_directory(old);
             fs::permissions(old, fs::perms::all);
             t.give_away(old);
         }},
        {"link of another user at the temp-folder place", std::nullopt,
         [](SingleInstanceSquat& t, const fs::path& old, const fs::path&) {
             fs::create_directory_symlink("/", old);
             t.give_away(old);
         }},
        {"runtime folder of another user", runtime,
         [](SingleInstanceSquat& t, const fs::path&, const fs::path& run) {
             fs::create_directory(run);
             fs::permissions(run, fs::perms::owner_all);
             t.give_away(run);
         }},
        {"runtime folder open to everyone", runtime,
         [](SingleInstanceSquat&, const fs::path&, const fs::path& run) {
             fs::create_directory(run);
             fs::permissions(run, fs::perms::all);
         }},
        {"runtime folder a link to a shared folder", runtime,
         [](SingleInstanceSquat& t, const fs::path&, const fs::path& run) {
             fs::create_directory_symlink(t.dir.path() / "tmp", run);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(old_place);
        fs::remove_all(runtime);
        fs::remove_all(dir.path() / "data");
        c.make(*this, old_place, runtime);
        testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR",
                                       c.runtime ? std::optional<std::string>(c.runtime->string()) : std::nullopt);
        auto guard = claim();
        ASSERT_TRUE(guard.has_value()) << guard.error();
        EXPECT_TRUE(guard->has_value());
        EXPECT_TRUE(fs::exists(data_guard() / (name + ".sock")));
    }
}

// The guard folder itself taken first: refused with the reason, never used.
TEST_F(SingleInstanceSquat, ASquattedGuardFolderIsRefused) {
    needs_root();
    fs::create_directories(dir.path() / "data");
    fs::create_directory(dir.path() / "elsewhere");
    fs::permissions(dir.path() / "elsewhere", fs::perms::owner_all);
    const std::string refusal = data_guard().string() + " is not a private folder of this user";
    struct Case {
        const char* what;
        void (*make)(SingleInstanceSquat& test);
    };
    const Case cases[] = {
        {"folder of another user",
         [](SingleInstanceSquat& t) {
             fs::create_directory(t.data_guard());
             fs::permissions(t.data_guard(), fs::perms::owner_all);
             t.give_away(t.data_guard());
         }},
        {"link to a private folder", [](SingleInstanceSquat& t) {
             fs::create_directory_symlink(t.dir.path() / "elsewhere", t.data_guard());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data_guard());
        c.make(*this);
        auto guard = claim();
        ASSERT_FALSE(guard.has_value());
        EXPECT_EQ(guard.error(), refusal);
    }
}

// A listener of another user on the agent's socket, holding its lock and answering "ok" to
// anything: the asking side checks who answers and refuses, instead of ending as if handed over.
TEST_F(SingleInstanceSquat, AHolderOfAnotherUserIsNotBelieved) {
    needs_root();
    const fs::path runtime = data_guard();
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string lock_path = (runtime / (name + ".lock")).string();
    const std::string socket_path = (runtime / (name + ".sock")).string();

    const uid_t other = nobody();  // looked up before the fork: the child calls nothing that locks
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(lock, LOCK_EX);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // The peer credentials a client sees are the listener's at listen().
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(3);
        ::listen(listener, 8);
        if (::write(ready[1], "r", 1) != 1) ::_exit(4);
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            char request[16];
            if (::recv(client, request, sizeof request, 0) < 0) ::_exit(5);
            ::send(client, "ok\n", 3, MSG_NOSIGNAL);
            ::close(client);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto guard = claim();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), socket_path + " is held by another user (uid " + std::to_string(other) + ")");
}

}  // namespace
}  // namespace corvanta::platform
#endif
