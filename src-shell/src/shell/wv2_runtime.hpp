// Reaching the WebView2 runtime: WebView2Loader.dll from the program's own folder, the per-user
// browser data folder, waiting for the SDK's asynchronous completions on the UI thread, and the
// text of an HRESULT.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/wv2_com.hpp"

namespace corvanta::shell::wv2 {

// "{message} (HRESULT 0x{code})"; the message is left out when the system has none.
std::string hresult_text(HRESULT code);

// WebView2Loader.dll, loaded once and kept for the life of the backend: environments and web
// views created through it must not outlive it.
class Loader {
public:
    // Loads the DLL beside corvanta.exe by its full path, so no other copy on the search path is used.
    static Result<Loader> load();
    Loader(Loader&& other) noexcept;
    Loader& operator=(Loader&&) = delete;
    Loader(const Loader&) = delete;
    ~Loader();

    // Creates a WebView2 environment whose browser data lives in `user_data_folder`. Waits on this
    // thread's message loop for the runtime to answer.
    Result<ComPtr<ICoreWebView2Environment>> create_environment(const std::wstring& user_data_folder) const;

private:
    using CreateFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    Loader(HMODULE module, CreateFunction create) : module_(module), create_(create) {}
    HMODULE module_ = nullptr;
    CreateFunction create_ = nullptr;
};

// %LOCALAPPDATA%\{identifier}: browser storage there persists from one run to the next, and the
// folder is writable wherever the program is installed.
Result<std::wstring> user_data_folder(std::string_view identifier);

// Runs this thread's message loop until `done()` is true. Fails (after posting the quit again for
// the outer loop) when the loop is told to quit first.
Result<void> pump_until(const std::function<bool()>& done);

}  // namespace corvanta::shell::wv2
