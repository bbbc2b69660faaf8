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
#include <utility>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/win_handle.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace win = corvanta::platform::win;

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.corvanta.store";

fs::path known_folder(REFKNOWNFOLDERID id) {
    win::CoTaskString path;  // owned by us even when the call fails
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, path.put()))) return {};
    return fs::path(win::view(path.get()));
}

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kPrintNodeValue = L"Corvanta print node";

// A string value under a key of the user's, or nothing when the key or value is missing.
std::optional<std::wstring> user_value(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}
std::optional<std::wstring> uninstall_value(const wchar_t* name) { return user_value(kUninstallKey, name); }

// Runs an installer program and waits for it. Nothing is inherited: NSIS starts Wine's desktop
// process when it creates the shortcut, and a desktop that inherited this test's output pipes would
// hold them open after the test ends, so CTest would wait for it for good.
std::optional<DWORD> run_detached(const fs::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    win::Handle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// Installed silently without and with /PRINTNODE: the print-node Run entry exists only when asked
// for, and the uninstaller takes it away with the rest.
TEST(Installer, InstallsPerUserAndUninstallsCleanly) {
    for (const bool print_node : {false, true}) {
        SCOPED_TRACE(print_node ? "/S /PRINTNODE" : "/S");
        const fs::path installer = corvanta::testing::helper_program("corvanta").parent_path().parent_path() / "dist" /
                                   CORVANTA_INSTALLER_NAME;
        ASSERT_TRUE(fs::exists(installer)) << installer;
        const fs::path dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvanta";
        const fs::path shortcut = known_folder(FOLDERID_Programs) / "Corvanta.lnk";
        ASSERT_FALSE(dir.parent_path().parent_path().empty());
        if (fs::exists(dir) || uninstall_value(L"DisplayName"))
            GTEST_SKIP() << "Corvanta is already installed for this user (" << dir << "); not touching it";

        ASSERT_EQ(run_detached(installer, print_node ? L"/S /PRINTNODE" : L"/S"), std::optional<DWORD>(0));

        for (const char* file : {"corvanta.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt", "PDFjs-LICENSE.txt",
                                 "FoxitFonts-LICENSE.txt", "LiberationFonts-LICENSE.txt", "AdobeCMaps-LICENSE.txt",
                                 "THIRD-PARTY-NOTICES.txt", "uninstall.exe"})
            EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
        // Each licence file holds its own text.
        for (const auto& [file, marker] : {std::pair{"PDFjs-LICENSE.txt", "Apache License"}, std::pair{"FoxitFonts-LICENSE.txt", "PDFium Authors"},
                                           std::pair{"LiberationFonts-LICENSE.txt", "SIL OPEN FONT LICENSE Version 1.1"},
                                           std::pair{"AdobeCMaps-LICENSE.txt", "Adobe Systems Incorporated"}})
            EXPECT_NE(corvanta::testing::read_file(dir / file).find(marker), std::string::npos) << file;
        EXPECT_EQ(corvanta::testing::read_file(dir / "corvanta.exe"),
                  corvanta::testing::read_file(corvanta::testing::helper_program("corvanta")));
        EXPECT_TRUE(fs::is_regular_file(shortcut)) << shortcut;
        EXPECT_EQ(uninstall_value(L"DisplayName"), L"Corvanta");
        EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"1.0.0");
        EXPECT_EQ(uninstall_value(L"InstallLocation"), dir.wstring());
        EXPECT_EQ(uninstall_value(L"UninstallString"), L"\"" + (dir / "uninstall.exe").wstring() + L"\"");
        if (print_node) {
            EXPECT_EQ(user_value(kRunKey, kPrintNodeValue), L"\"" + (dir / "corvanta.exe").wstring() + L"\" --page agent");
        } else {
            EXPECT_FALSE(user_value(kRunKey, kPrintNodeValue).has_value());
        }

        // NSIS's uninstaller copies itself to the temporary folder and returns at once, so its work is
        // awaited by watching for the key and the folder to go.
        ASSERT_EQ(run_detached(dir / "uninstall.exe", L"/S"), std::optional<DWORD>(0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fs::exists(dir) || uninstall_value(L"DisplayName")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(fs::exists(dir)) << dir;
        EXPECT_FALSE(fs::exists(shortcut)) << shortcut;
        EXPECT_FALSE(uninstall_value(L"DisplayName").has_value());
        EXPECT_FALSE(user_value(kRunKey, kPrintNodeValue).has_value());
    }
}

}  // namespace
