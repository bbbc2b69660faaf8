// WebView2Loader.dll, the browser data folder and waiting for the runtime (see wv2_runtime.hpp).
#include "shell/wv2_runtime.hpp"

#include <shlobj.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"

namespace corvanta::shell::wv2 {

// The cast to unsigned long makes a failure code, which is negative as an HRESULT, print as eight
// unsigned hex digits instead of with a sign.
std::string hresult_text(HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
    auto message = platform::os_error_message(static_cast<std::uint32_t>(code));
    // When the system has no text for the code, only "HRESULT 0x…" is left, with no leading
    // message or parentheses.
    if (message.empty()) return std::string("HRESULT ") + hex;
    return message + " (HRESULT " + hex + ")";
}

Result<void> checked(HRESULT result, std::string_view what) {
    if (FAILED(result)) return fail(std::string(what) + ": " + hresult_text(result));
    return {};
}

// Every failure path returns readable text naming the step that failed, and a DLL that was loaded
// is released again when `module` goes out of scope.
Result<Loader> Loader::load() {
    auto exe = platform::executable_path();
    if (!exe) return fail("WebView2Loader.dll could not be found: " + exe.error());
    const auto path = exe->parent_path() / "WebView2Loader.dll";
    // LOAD_WITH_ALTERED_SEARCH_PATH: a full path, and the DLL's own dependencies are looked for
    // from its folder first.
    platform::win::Module module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return fail("WebView2Loader.dll could not be loaded from " + path.string() + ": " + platform::last_os_error_text());
    // GetProcAddress returns a generic function pointer, so it passes through void* on its way to
    // the exact signature of the creation export.
    auto create = reinterpret_cast<CreateFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " + platform::last_os_error_text());
    // Ownership of the module moves into the Loader, so the DLL stays mapped for as long as
    // `create_` may be called.
    return Loader(std::move(module), create);
}

Result<ComPtr<ICoreWebView2Environment>> Loader::create_environment(const std::wstring& user_data_folder) const {
    return await_completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>(
        [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            // The lambda runs inside await_completion before create_environment returns, so the
            // captured reference to `user_data_folder` is still valid.
            return create_(nullptr, user_data_folder.c_str(), nullptr, handler);
        },
        "the WebView2 runtime could not be started", "the WebView2 environment could not be created");
}

Result<std::wstring> user_data_folder(std::string_view identifier) {
    // The string is ours even when the call fails.
    platform::win::CoTaskString base;
    // KF_FLAG_CREATE asks the shell to create the folder if it does not exist yet.
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, base.put());
    if (auto known = checked(found, "the local application data folder is unknown"); !known) return fail(known.error());
    // For identifier "app" the result is "<LocalAppData>\app", with the identifier converted to
    // UTF-16.
    return std::wstring(platform::win::view(base.get())) + L"\\" + platform::win::to_wide(identifier);
}

Result<void> pump_until(const std::function<bool()>& done) {
    MSG message;
    // `done()` is checked before each wait, so a condition that is already true returns at once
    // without reading any message.
    while (!done()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns -1 on an error, 0 for WM_QUIT, and nonzero otherwise.
        if (got == -1) return fail("the event loop failed: " + platform::last_os_error_text());
        if (got == 0) {
            // The quit belongs to the outer loop; hand it back.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return fail("the event loop ended while the web view was being created");
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return {};
}

}  // namespace corvanta::shell::wv2

namespace corvanta::shell {

// This loads its own temporary copy of the loader, released on return, and never fails: every
// problem becomes part of the returned text.
std::string web_engine_description() {
    auto exe = platform::executable_path();
    if (!exe) return "WebView2 (version unknown: " + exe.error() + ")";
    const auto path = exe->parent_path() / "WebView2Loader.dll";
    platform::win::Module module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return "WebView2 (version unknown: the loader could not be loaded: " + platform::last_os_error_text() + ")";
    using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    auto version_of = reinterpret_cast<VersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "GetAvailableCoreWebView2BrowserVersionString")));
    if (!version_of) return "WebView2 (version unknown: the loader has no GetAvailableCoreWebView2BrowserVersionString)";
    platform::win::CoTaskString version;
    const HRESULT result = version_of(nullptr, version.put());
    // A null string counts as no runtime even when the call succeeded.
    if (FAILED(result) || !version.get()) return "WebView2 (no runtime found: " + wv2::hresult_text(result) + ")";
    return "WebView2 " + platform::win::to_utf8(version.get());
}

}  // namespace corvanta::shell
