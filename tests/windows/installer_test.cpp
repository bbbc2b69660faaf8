// The per-user installer, run silently the way an operator's deployment tool would: it must put the
// program into %LOCALAPPDATA%\Programs\Corvanta with a Start-menu shortcut and an uninstaller
// registered under HKCU, and its uninstaller must take all of that away again.
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/win_handle.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace win = corvanta::platform::win;

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.corvanta.store";

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    ::CoTaskMemFree(path);  // owned by us even when the call failed
    return result;
}

// A string value under the uninstall key, or nothing when the key or value is missing.
std::optional<std::wstring> uninstall_value(const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

TEST(Installer, InstallsPerUserAndUninstallsCleanly) {
    const fs::path installer = corvanta::testing::helper_program("corvanta").parent_path().parent_path() / "dist" /
                               CORVANTA_INSTALLER_NAME;
    ASSERT_TRUE(fs::exists(installer)) << installer;
    const fs::path dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvanta";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / "Corvanta.lnk";
    ASSERT_FALSE(dir.parent_path().parent_path().empty());
    if (fs::exists(dir) || uninstall_value(L"DisplayName"))
        GTEST_SKIP() << "Corvanta is already installed for this user (" << dir << "); not touching it";

    const auto install = corvanta::platform::run_captured(installer.string(), {"/S"});
    ASSERT_TRUE(install.has_value()) << install.error();
    ASSERT_EQ(install->exit_code, 0u) << install->stderr_bytes;

    for (const char* file : {"corvanta.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt", "uninstall.exe"})
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
    EXPECT_EQ(corvanta::testing::read_file(dir / "corvanta.exe"),
              corvanta::testing::read_file(corvanta::testing::helper_program("corvanta")));
    EXPECT_TRUE(fs::is_regular_file(shortcut)) << shortcut;
    EXPECT_EQ(uninstall_value(L"DisplayName"), L"Corvanta");
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(uninstall_value(L"InstallLocation"), dir.wstring());
    EXPECT_EQ(uninstall_value(L"UninstallString"), L"\"" + (dir / "uninstall.exe").wstring() + L"\"");

    // NSIS's uninstaller copies itself to the temporary folder and returns at once, so its work is
    // awaited by watching for the key and the folder to go.
    const auto uninstall = corvanta::platform::run_captured((dir / "uninstall.exe").string(), {"/S"});
    ASSERT_TRUE(uninstall.has_value()) << uninstall.error();
    ASSERT_EQ(uninstall->exit_code, 0u) << uninstall->stderr_bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((fs::exists(dir) || uninstall_value(L"DisplayName")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(dir)) << dir;
    EXPECT_FALSE(fs::exists(shortcut)) << shortcut;
    EXPECT_FALSE(uninstall_value(L"DisplayName").has_value());
}

}  // namespace
