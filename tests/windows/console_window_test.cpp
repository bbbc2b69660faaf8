// The agent is a GUI program: a console program it starts (PowerShell, SumatraPDF) must not get a
// console window of its own, which would take the keyboard focus. Wine's null graphics driver shows
// no console window whatever the flags, so this test runs under Xvfb with Wine's X11 driver
// (tests/windows/with_display.sh), and its control case proves that a window does appear there for
// a child started without CREATE_NO_WINDOW.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "powershell_runner.hpp"
#include "print_environment.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

// What the stand-in saw (CORVANTA_PS_CONSOLE): "window" when it had a visible console window.
class ConsoleWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Stand where the agent does: a process without a console of its own.
        ::FreeConsole();
    }
    testing::TempDir dir;
    testing::PowerShellStandIn stand_in;
    testing::ScopedEnv console{"CORVANTA_PS_CONSOLE", platform::path_to_text(dir.path() / "console.txt")};
    std::string seen() const { return testing::read_file(dir.path() / "console.txt"); }
    std::filesystem::path stand_in_exe() const { return testing::powershell_stand_in_dir() / "powershell.exe"; }
};

// The control: the same program started with no creation flags, as a careless launcher would,
// gets a console window here. Without it the cases below could not fail.
TEST_F(ConsoleWindow, AChildStartedWithoutFlagsGetsOne) {
    std::wstring line = L"\"" + stand_in_exe().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(stand_in_exe().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    EXPECT_EQ(seen(), "window");
}

TEST_F(ConsoleWindow, NoneForPowerShell) {
    auto run = run_powershell("Get-Printer", {std::chrono::seconds(60)});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(seen(), "none");
}

// SumatraPDF is started through the print chain's program runner.
TEST_F(ConsoleWindow, NoneForSumatraPdf) {
    const auto reader = dir.path() / "SumatraPDF.exe";
    std::filesystem::copy_file(stand_in_exe(), reader);
    auto run = default_program_runner()(platform::path_to_text(reader), {"-silent", "-print-to", "Office", "doc.pdf"},
                                        std::chrono::seconds(60));
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(seen(), "none");
}

}  // namespace
}  // namespace corvanta
