// Shared test helpers: where the helper programs are, scratch folders, environment changes.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace corvanta::testing {

// A helper program built beside the test executable ("corvanta-test-child" → ".exe" on Windows).
std::filesystem::path helper_program(const std::string& name);

// Runs the product's corvanta-call with `command` and an args file holding `args_json`, written to
// `folder`. A program that cannot be started is a test failure (and an empty outcome).
platform::CapturedOutput run_corvanta_call(const std::filesystem::path& folder, const std::string& command,
                                           const std::string& args_json);

// corvanta-call's answer: the last line of its standard output, without the line break.
std::string answer_line(const platform::CapturedOutput& output);

// The folder holding the stand-in `powershell`.
std::filesystem::path powershell_stand_in_dir();

// A fresh, empty folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object, in the
// process environment that child processes inherit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Puts `dir` first on PATH for the life of the object, so that a stand-in there is found before
// the real program of the same name.
class ScopedPathPrepend {
public:
    explicit ScopedPathPrepend(const std::filesystem::path& dir);

private:
    ScopedEnv path_;
};

// The stand-in `powershell` where the runner starts PowerShell, for the life of the object. On
// Linux the runner searches PATH, so the stand-in's folder goes first on it. On Windows the runner
// starts "{system folder}\\WindowsPowerShell\\v1.0\\powershell.exe" and nothing else, so the
// stand-in is copied there: only ever inside a Wine prefix, which belongs to the test run (on a
// real Windows this would replace the system's PowerShell, so it is refused as a test failure).
class PowerShellStandIn {
public:
    PowerShellStandIn();

private:
    ScopedPathPrepend path_;
};

void set_environment(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> get_environment(const std::string& name);

// A count-down latch on a mutex and condition variable. GCC 12's std::latch rests on its
// atomic-wait emulation, which on MinGW can miss a wake-up and hang a test for good.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (--count_ <= 0) done_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return count_ <= 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_;
};

// Reads a whole file as bytes ("" when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace corvanta::testing
