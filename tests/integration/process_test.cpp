// Real child processes: argument passing, both streams drained, exit codes, launch failures, and
// the PowerShell runner against a stand-in `powershell` that records what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "powershell_runner.hpp"
#include "printer_enumeration.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

using platform::Child;
using platform::run_captured;

// Resolves the helper test program by name to a path string; every RunCaptured and ChildProcess
// test launches this same helper, with a mode word as its first argument.
std::string child_program() { return platform::path_to_text(testing::helper_program("corvanta-test-child")); }

// Builds the expected echo output by ending each value with one NUL byte, so {"a", "b"} gives
// "a\0b\0". An empty value still adds its NUL, which keeps "" and " " apart in the comparison.
std::string joined_with_nul(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) out.append(value).push_back('\0');
    return out;
}

// Arguments that break naive command-line quoting: empty and blank values, embedded double quotes,
// backslashes before a quote and at the end, shell metacharacters, non-ASCII bytes, a newline and
// a 10000-character value. Each must come back byte for byte.
const std::vector<std::string> kHostileArguments = {
    "",
    " ",
    "plain",
    "two words",
    "tab\there",
    "say \"hi\"",
    "\"",
    "trailing backslash\\",
    "C:\\Program Files\\Corvanta\\",
    "\\\\server\\share\\file.pdf",
    "a\\\\\"b",
    "it's O'Brien\xE2\x80\x99s",
    "$(Remove-Item x); `n & | < > ^ %PATH%",
    "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8",
    "line\nbreak",
    std::string(10000, 'x'),
};

TEST(RunCaptured, ArgumentsArriveUnchanged) {
    std::vector<std::string> args{"echo-args"};
    args.insert(args.end(), kHostileArguments.begin(), kHostileArguments.end());
    auto run = run_captured(child_program(), args);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 0u);
    // An exact match with the NUL-joined list shows that no argument was split, merged, dropped or
    // re-quoted on the way to the child.
    EXPECT_EQ(run->stdout_bytes, joined_with_nul(kHostileArguments));
    EXPECT_EQ(run->stderr_bytes, "");
}

TEST(RunCaptured, DrainsLargeOutputOnBothStreamsWithoutStalling) {
    // 32 MiB on each stream is far more than a pipe buffer holds. If run_captured read one stream
    // to its end before the other, the child would block writing the second one and the run would
    // stall.
    constexpr std::size_t kSize = 32u * 1024 * 1024;
    auto run = run_captured(child_program(), {"flood", std::to_string(kSize)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_bytes.size(), kSize);
    EXPECT_EQ(run->stderr_bytes.size(), kSize);
    // find_first_not_of shows that each stream holds only its own letter, so the two streams were
    // neither swapped nor interleaved.
    EXPECT_EQ(run->stdout_bytes.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(run->stderr_bytes.find_first_not_of('e'), std::string::npos);
}

TEST(RunCaptured, ExitCodesAndStandardErrorAreReported) {
    std::vector<std::uint32_t> codes{0, 1, 2, 255};
#ifdef _WIN32
    // Only Windows adds a code above 255, because POSIX exit statuses keep just the low 8 bits;
    // there the largest code checked is 255.
    codes.push_back(3221225477u);
#endif
    for (std::uint32_t code : codes) {
        auto run = run_captured(child_program(), {"exit", std::to_string(code)});
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_code, code);
    }
    // Text on standard error with exit code 0 is still a successful run: the text comes back in
    // stderr_bytes and the result is not an error.
    auto warned = run_captured(child_program(), {"stderr-out", "warning: slow spooler"});
    ASSERT_TRUE(warned.has_value());
    EXPECT_EQ(warned->exit_code, 0u);
    EXPECT_EQ(warned->stderr_bytes, "warning: slow spooler");
}

TEST(RunCaptured, StandardInputIsAtEndAtOnce) {
    // A "0" reply means the child read no bytes from standard input: its input was already at end,
    // so a read did not block waiting for the parent.
    auto run = run_captured(child_program(), {"stdin-count"});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stdout_bytes, "0");
}

TEST(RunCaptured, LaunchFailures) {
    // A missing program is a launch error, not a finished run. The message ends with the OS error
    // number, 2 here, which is the not-found code on both Windows and POSIX.
    auto missing = run_captured("corvanta-no-such-program", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();

    // An argument that contains a NUL cannot be carried by a C string or a Windows command line,
    // so the run is refused with a message that names NUL.
    auto nul = run_captured(child_program(), {"echo-args", std::string("a\0b", 3)});
    ASSERT_FALSE(nul.has_value());
    EXPECT_NE(nul.error().find("NUL"), std::string::npos) << nul.error();
}

TEST(RunCaptured, ManyRunsAtOnceEachSeeTheirOwnOutput) {
    std::vector<std::jthread> threads;
    std::vector<std::string> outputs(8);
    for (int i = 0; i < 8; ++i) {
        // Eight runs start at once, each with a distinct argument; a pipe shared between the
        // launches would show up as another run's output or as an empty one.
        threads.emplace_back([&, i] {
            auto run = run_captured(child_program(), {"echo-args", "run " + std::to_string(i)});
            // On failure the error text is stored instead, so the comparison below shows it.
            outputs[i] = run ? run->stdout_bytes : run.error();
        });
    }
    // Clearing the vector destroys each jthread, which joins it, so every output is written before
    // it is read below.
    threads.clear();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(outputs[i], joined_with_nul({"run " + std::to_string(i)}));
}

// Checks a pid without affecting the process. On Windows it opens the process with only
// SYNCHRONIZE and sees whether a zero-timeout wait still times out; elsewhere kill with signal 0
// only checks that the process exists. A pid that cannot be opened counts as not running.
bool process_is_running(long long pid) {
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}

// A run that overstays is killed together with what it started, even a process that holds its
// output streams open; a watch that asks ends it the same way.
TEST(RunCaptured, LimitsKillTheWholeTree) {
    struct Case {
        const char* name;
        platform::RunLimits limits;
        bool timed_out;
        std::optional<std::string> watch_stop;
    };
    // Neither stop may come before the grandchild has written its pid, however slowly the tree
    // starts on a loaded machine: the watch waits for the pid, and the time limit is far longer
    // than starting a small helper takes, yet far shorter than the minute the tree sleeps.
    int looks = 0;
    std::filesystem::path pid_file;
    platform::RunLimits by_time;
    // 10 s leaves room for the tree to start and write the pid, yet it is far below the tree's 60
    // s sleep.
    by_time.time_limit = std::chrono::seconds(10);
    platform::RunLimits by_watch;
    // The watch case gets 120 s, so only the watch can end it before the 50 s check below.
    by_watch.time_limit = std::chrono::seconds(120);
    // A missing file sets the error code and counts as empty, so the watch waits until the pid has
    // been written. After that it declines four calls and asks for a stop on the fifth; looks
    // ending at exactly 5 shows the watch was polled repeatedly and never again after its stop.
    by_watch.watch = [&]() -> std::optional<std::string> {
        std::error_code unknown;
        if (std::filesystem::file_size(pid_file, unknown) == 0 || unknown) return std::nullopt;
        if (++looks < 5) return std::nullopt;
        return "the file is too large";
    };
    // pid_file is captured by reference, so assigning it in each case points the watch at that
    // case's file.
    const Case cases[] = {{"time", by_time, true, std::nullopt}, {"watch", by_watch, false, "the file is too large"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        pid_file = dir.path() / "grandchild.pid";
        const auto started = std::chrono::steady_clock::now();
        // The "tree" mode leaves a grandchild that writes its pid to the file, and the tree sleeps
        // 60000 ms; a stopped run must end the grandchild too.
        auto run = run_captured(child_program(), {"tree", platform::path_to_text(pid_file), "60000"}, c.limits);
        ASSERT_TRUE(run.has_value()) << run.error();
        // Finishing in under 50 s means the limit or the watch ended the run, not the tree's own
        // minute.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));  // not the minute's sleep
        EXPECT_EQ(run->timed_out, c.timed_out);
        EXPECT_EQ(run->watch_stop, c.watch_stop);
        // Both kinds of stop report exit code 1, whatever status the killed child would have had.
        EXPECT_EQ(run->exit_code, 1u);
        const std::string pid = testing::read_file(pid_file);
        ASSERT_FALSE(pid.empty());
        bool running = true;
        // Killing can take a moment to show: this polls up to 100 times, 50 ms apart, about five
        // seconds, before deciding the grandchild survived.
        for (int i = 0; i < 100 && running; ++i) {
            running = process_is_running(std::stoll(pid));
            if (running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(running) << "the grandchild outlived the run";
    }
    EXPECT_EQ(looks, 5);
}

// Polls try_wait up to 500 times, 20 ms apart, about ten seconds. The outer optional of try_wait
// is an error, which gives nullopt here; the inner one is empty while the child runs and holds the
// exit code once it has exited.
std::optional<std::uint32_t> wait_for_exit(Child& child) {
    for (int i = 0; i < 500; ++i) {
        auto state = child.try_wait();
        if (!state) return std::nullopt;
        if (*state) return **state;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(ChildProcess, ReportsExitCodeWithoutBlocking) {
    auto child = Child::spawn(child_program(), {"exit", "3"});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(wait_for_exit(*child), std::optional<std::uint32_t>(3));
    EXPECT_EQ(*child->try_wait(), std::optional<std::uint32_t>(3));  // asking again is fine
}

TEST(ChildProcess, TerminateEndsARunningChild) {
    auto child = Child::spawn(child_program(), {"sleep", "60000"});
    ASSERT_TRUE(child.has_value()) << child.error();
    // A child that is still sleeping: try_wait succeeds but has no exit code yet.
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->terminate().has_value());
    // Only the fact that the child exited is checked, not the code terminate leaves.
    EXPECT_TRUE(wait_for_exit(*child).has_value());
}

TEST(ChildProcess, SpawnFailureCarriesTheOsError) {
    testing::TempDir dir;
    // The path points inside an empty temporary folder, so nothing is there. The error ends with
    // OS error 2 or 3, depending on whether the OS reports the file or the path as missing.
    auto child = Child::spawn(platform::path_to_text(dir.path() / "SumatraPDF.exe"), {"-print-to", "x", "y"});
    ASSERT_FALSE(child.has_value());
    EXPECT_TRUE(child.error().ends_with(" (os error 2)") || child.error().ends_with(" (os error 3)")) << child.error();
}

// The runner against the stand-in `powershell` (see testing::PowerShellStandIn).
class PowerShellRunnerTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::PowerShellStandIn stand_in;
    // Points CORVANTA_PS_RECORD at args.bin in this test's folder, where the PowerShell program
    // records the arguments it was given, NUL-terminated. dir is declared first, so it exists
    // before this member uses its path.
    testing::ScopedEnv record{"CORVANTA_PS_RECORD", platform::path_to_text(dir.path() / "args.bin")};
};

TEST_F(PowerShellRunnerTest, CommandTextReachesPowerShellByteForByte) {
    // The literal mixes backslashes, double and single quotes, non-ASCII bytes and $(...).
    // escape_single_quotes makes it a valid single-quoted string, and the recorded arguments must
    // be exactly -NoProfile, -Command and the text with the UTF-8 output setting in front.
    const std::string text = "Write-Output '" + escape_single_quotes("C:\\My Files\\\"O'Brien\"\\ \xE2\x80\x99 $(x)") +
                             "'; exit 0";
    auto run = run_powershell(text, {std::chrono::seconds(60)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(testing::read_file(dir.path() / "args.bin"),
              joined_with_nul({"-NoProfile", "-Command",
                               "[Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false); " + text}));
}

#ifdef _WIN32
// Windows' executable search looks in the current folder (and the program's) before System32: a
// powershell.exe planted there, or first on PATH, must never run in place of the system's.
TEST_F(PowerShellRunnerTest, APlantedPowerShellInTheCurrentFolderNeverRuns) {
    testing::TempDir planted;
    // A program that records nothing: had it run, the stand-in's record would be missing.
    std::filesystem::copy_file(testing::helper_program("corvanta-test-child"), planted.path() / "powershell.exe");
    testing::ScopedPathPrepend planted_first(planted.path());
    const auto previous = std::filesystem::current_path();
    // The current folder is process-wide, so it is restored right after the run and before any
    // ASSERT can leave the test early.
    std::filesystem::current_path(planted.path());
    auto run = run_powershell("Get-Printer", {std::chrono::seconds(60)});
    std::filesystem::current_path(previous);
    ASSERT_TRUE(run.has_value()) << run.error();
    // The record exists only if the fixture's PowerShell ran; the planted copy writes nothing
    // there.
    EXPECT_EQ(testing::read_file(dir.path() / "args.bin"),
              joined_with_nul({"-NoProfile", "-Command", std::string(kUtf8OutputPrefix) + "Get-Printer"}));
    EXPECT_EQ(run->exit_code, 0u);
}
#endif

TEST_F(PowerShellRunnerTest, ARunPastItsLimitIsStopped) {
    // The PowerShell program sleeps a minute; with a 1 s limit, stopped carries a message that
    // names the limit in seconds, and the exit code is 1.
    testing::ScopedEnv sleep("CORVANTA_PS_SLEEP_MS", "60000");
    auto run = run_powershell("Get-Printer", {std::chrono::seconds(1)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->stopped, "PowerShell did not finish within 1 s");
    EXPECT_EQ(run->exit_code, 1u);
}

// Which console windows the children get is tested under a real display:
// tests/windows/console_window_test.cpp.

TEST_F(PowerShellRunnerTest, OutputsAndExitCodeComeBackAsBytes) {
    // dir.write returns the path of the written file. The PowerShell program copies those files to
    // its standard output and standard error and exits with CORVANTA_PS_EXIT.
    testing::ScopedEnv out("CORVANTA_PS_STDOUT", platform::path_to_text(dir.write("out", "{\"Name\":\"Caf\xE9\"}\r\n")));
    testing::ScopedEnv err("CORVANTA_PS_STDERR", platform::path_to_text(dir.write("err", "oops\r\n")));
    testing::ScopedEnv code("CORVANTA_PS_EXIT", "5");
    auto run = run_powershell("Get-Printer", {std::chrono::seconds(60)});
    ASSERT_TRUE(run.has_value()) << run.error();
    // run_powershell hands back raw bytes: no decoding, no line-ending changes, and a non-zero
    // exit is not an error.
    EXPECT_EQ(run->exit_code, 5u);
    EXPECT_EQ(run->stdout_bytes, "{\"Name\":\"Caf\xE9\"}\r\n");
    EXPECT_EQ(run->stderr_bytes, "oops\r\n");
    // The listing reads the same output with the invalid byte replaced and the exit code ignored.
    auto printers = enumerate_printers();
    ASSERT_TRUE(printers.has_value());
    // The listing ignores exit code 5 and the standard error text, takes the bare object as a
    // one-printer list and replaces the invalid byte. The fields missing from the object come back
    // as "Ready" and false.
    EXPECT_EQ(*printers, (std::vector<PrinterInfo>{{"Caf\xEF\xBF\xBD", "Ready", false}}));
}

}  // namespace
}  // namespace corvanta
