// The installer, run silently the way an operator's deployment tool would, in both modes: per user
// (the default: %LOCALAPPDATA%\Programs\Corvanta, HKCU) and per machine (/ALLUSERS: Program Files,
// HKLM, the sign-in start for every user), each also into a folder named with /D=. Every file,
// shortcut and registry value must be where the mode puts it and nowhere else, and the uninstaller
// must take all of it away again and leave the users' data.
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// A string value under a key of `root`, or nothing when the key or value is missing.
std::optional<std::wstring> value_of(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(buffer);
}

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

struct InstallCase {
    const char* name;
    bool all_users;
    bool print_node;    // /PRINTNODE; per machine the sign-in start is on without it
    const char* folder;  // /D= below the mode's usual parent folder, or nullptr for the default
};

constexpr InstallCase kInstallCases[] = {
    {"per user", false, false, nullptr},
    {"per user, print node, /D=", false, true, "Corvanta Elsewhere"},
    {"per machine", true, true, nullptr},
    {"per machine, /D=", true, true, "Corvanta Elsewhere"},
};

TEST(Installer, InstallsInEachModeAndUninstallsCleanly) {
    const fs::path installer =
        corvanta::testing::helper_program("corvanta").parent_path().parent_path() / "dist" / CORVANTA_INSTALLER_NAME;
    ASSERT_TRUE(fs::exists(installer)) << installer;
    // A user's data, which no uninstall may touch.
    const fs::path user_data = known_folder(FOLDERID_LocalAppData) / "com.corvanta.store" / "installer-test-keep.txt";
    fs::create_directories(user_data.parent_path());
    std::ofstream(user_data, std::ios::binary) << "the page's settings";

    for (const auto& mode : kInstallCases) {
        SCOPED_TRACE(mode.name);
        const HKEY root = mode.all_users ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        const HKEY other_root = mode.all_users ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const fs::path parent = mode.all_users ? known_folder(FOLDERID_ProgramFiles)
                                               : known_folder(FOLDERID_LocalAppData) / "Programs";
        const fs::path dir = parent / (mode.folder ? mode.folder : "Corvanta");
        const fs::path shortcut = known_folder(mode.all_users ? FOLDERID_CommonPrograms : FOLDERID_Programs) / "Corvanta.lnk";
        ASSERT_FALSE(parent.empty());
        for (const HKEY any : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            if (value_of(any, kUninstallKey, L"DisplayName"))
                GTEST_SKIP() << "Corvanta is already installed on this computer; not touching it";
        if (fs::exists(dir)) GTEST_SKIP() << dir << " already exists; not touching it";

        std::wstring arguments = L"/S";
        if (mode.all_users) arguments += L" /ALLUSERS";
        if (mode.print_node && !mode.all_users) arguments += L" /PRINTNODE";
        if (mode.folder) arguments += L" /D=" + dir.wstring();  // last, unquoted, as NSIS wants it
        ASSERT_EQ(run_detached(installer, arguments), std::optional<DWORD>(0));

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
        EXPECT_EQ(value_of(root, kUninstallKey, L"DisplayName"), L"Corvanta");
        EXPECT_EQ(value_of(root, kUninstallKey, L"DisplayVersion"), L"1.0.0");
        EXPECT_EQ(value_of(root, kUninstallKey, L"InstallLocation"), dir.wstring());
        EXPECT_EQ(value_of(root, kUninstallKey, L"UninstallString"), L"\"" + (dir / "uninstall.exe").wstring() + L"\"");
        EXPECT_FALSE(value_of(other_root, kUninstallKey, L"DisplayName").has_value());
        EXPECT_FALSE(value_of(other_root, kRunKey, kPrintNodeValue).has_value());
        // The sign-in start: the installed program on its print agent page.
        if (mode.print_node) {
            EXPECT_EQ(value_of(root, kRunKey, kPrintNodeValue), L"\"" + (dir / "corvanta.exe").wstring() + L"\" --page agent");
        } else {
            EXPECT_FALSE(value_of(root, kRunKey, kPrintNodeValue).has_value());
        }

        // NSIS's uninstaller copies itself to the temporary folder and returns at once, so its work is
        // awaited by watching for the key and the folder to go.
        ASSERT_EQ(run_detached(dir / "uninstall.exe", L"/S"), std::optional<DWORD>(0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((fs::exists(dir) || value_of(root, kUninstallKey, L"DisplayName")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(fs::exists(dir)) << dir;
        EXPECT_FALSE(fs::exists(shortcut)) << shortcut;
        EXPECT_FALSE(value_of(root, kUninstallKey, L"DisplayName").has_value());
        EXPECT_FALSE(value_of(root, kRunKey, kPrintNodeValue).has_value());
        EXPECT_EQ(corvanta::testing::read_file(user_data), "the page's settings");
    }
    fs::remove(user_data);
}

}  // namespace
