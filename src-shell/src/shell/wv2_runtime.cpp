// WebView2Loader.dll, the browser data folder and waiting for the runtime (see wv2_runtime.hpp).
#include "shell/wv2_runtime.hpp"

#include <shlobj.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"

namespace corvanta::shell::wv2 {

std::string hresult_text(HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
    auto message = platform::os_error_message(static_cast<std::uint32_t>(code));
    if (message.empty()) return std::string("HRESULT ") + hex;
    return message + " (HRESULT " + hex + ")";
}

Result<Loader> Loader::load() {
    auto exe = platform::executable_path();
    if (!exe) return fail("WebView2Loader.dll could not be found: " + exe.error());
    const auto path = exe->parent_path() / "WebView2Loader.dll";
    // LOAD_WITH_ALTERED_SEARCH_PATH: a full path, and the DLL's own dependencies are looked for
    // from its folder first.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return fail("WebView2Loader.dll could not be loaded from " + path.string() + ": " + platform::last_os_error_text());
    auto create = reinterpret_cast<CreateFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) {
        auto error = platform::last_os_error_text();
        ::FreeLibrary(module);
        return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " + error);
    }
    return Loader(module, create);
}

Loader::Loader(Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(std::exchange(other.create_, nullptr)) {}

Loader::~Loader() {
    if (module_) ::FreeLibrary(module_);
}

Result<ComPtr<ICoreWebView2Environment>> Loader::create_environment(const std::wstring& user_data_folder) const {
    // The outcome lives on this stack frame for as long as pump_until waits for it; a completion
    // that arrives after the wait was abandoned finds `outcome` expired and does nothing.
    struct Outcome {
        bool done = false;
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Environment> environment;
    };
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<Outcome> weak = outcome;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>([weak](HRESULT result, ICoreWebView2Environment* environment) {
        if (auto state = weak.lock()) {
            state->done = true;
            state->result = result;
            state->environment = ComPtr<ICoreWebView2Environment>::share(environment);
        }
        return S_OK;
    });
    const HRESULT started = create_(nullptr, user_data_folder.c_str(), nullptr, handler.get());
    if (FAILED(started)) return fail("the WebView2 runtime could not be started: " + hresult_text(started));
    if (auto waited = pump_until([&] { return outcome->done; }); !waited) return fail(waited.error());
    if (FAILED(outcome->result) || !outcome->environment)
        return fail("the WebView2 environment could not be created: " +
                    hresult_text(FAILED(outcome->result) ? outcome->result : E_POINTER));
    return std::move(outcome->environment);
}

Result<std::wstring> user_data_folder(std::string_view identifier) {
    PWSTR base = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    std::wstring folder = SUCCEEDED(found) && base ? std::wstring(base) : std::wstring();
    ::CoTaskMemFree(base);  // ours even when the call failed
    if (FAILED(found)) return fail("the local application data folder is unknown: " + hresult_text(found));
    return folder + L"\\" + platform::win::to_wide(identifier);
}

Result<void> pump_until(const std::function<bool()>& done) {
    MSG message;
    while (!done()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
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
