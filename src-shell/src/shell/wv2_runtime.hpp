// Reaching the WebView2 runtime: WebView2Loader.dll from the program's own folder, the per-user
// browser data folder, waiting for the SDK's asynchronous completions on the UI thread, and the
// text of an HRESULT.
#pragma once

#include "platform/win_handle.hpp"

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "shell/wv2_com.hpp"

namespace corvanta::shell::wv2 {

// "{message} (HRESULT 0x{code})"; the message is left out when the system has none.
std::string hresult_text(HRESULT code);

// Fails with "{what}: {hresult_text}" when `result` is a failure code.
Result<void> checked(HRESULT result, std::string_view what);

// The arguments of a handler interface's Invoke, read off its declaration, so a handler can be made
// from the interface alone.
template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (Interface::*)(Args...)> {
    template <const IID& Iid, class Function>
    static ComPtr<Interface> handler(Function&& function) {
        return make_handler<Interface, Iid, Args...>(std::forward<Function>(function));
    }
};

// Subscribes `function` to one event of `source` through its add_ method, for as long as the
// source lives (the token is not kept: nothing here unsubscribes early); "{what}: {reason}" when the
// runtime refuses. For example
//   subscribe<IID_ICoreWebView2NavigationStartingEventHandler>(view, &ICoreWebView2::add_NavigationStarting,
//       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { ...; return S_OK; },
//       "navigations could not be watched");
template <const IID& Iid, class Source, class Object, class Interface, class Function>
Result<void> subscribe(Source* source, HRESULT (STDMETHODCALLTYPE Object::*add)(Interface*, EventRegistrationToken*),
                       Function&& function, std::string_view what) {
    auto handler = InvokeOf<decltype(&Interface::Invoke)>::template handler<Iid>(std::forward<Function>(function));
    EventRegistrationToken token{};
    return checked((source->*add)(handler.get(), &token), what);
}

// WebView2Loader.dll, loaded once and kept for the life of the backend: environments and web
// views created through it must not outlive it.
class Loader {
public:
    // Loads the DLL beside corvanta.exe by its full path, so no other copy on the search path is used.
    static Result<Loader> load();
    Loader(Loader&&) noexcept = default;
    Loader& operator=(Loader&&) = delete;

    // Creates a WebView2 environment whose browser data lives in `user_data_folder`. Waits on this
    // thread's message loop for the runtime to answer.
    Result<ComPtr<ICoreWebView2Environment>> create_environment(const std::wstring& user_data_folder) const;

private:
    using CreateFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    Loader(platform::win::Module module, CreateFunction create) : module_(std::move(module)), create_(create) {}
    platform::win::Module module_;
    CreateFunction create_ = nullptr;
};

// %LOCALAPPDATA%\{identifier}: browser storage there persists from one run to the next, and the
// folder is writable wherever the program is installed.
Result<std::wstring> user_data_folder(std::string_view identifier);

// Runs this thread's message loop until `done()` is true. Fails (after posting the quit again for
// the outer loop) when the loop is told to quit first.
Result<void> pump_until(const std::function<bool()>& done);

// Starts an asynchronous operation of the SDK and waits on this thread's message loop for its
// completion handler (interface `Completed`, id `Iid`), which receives (HRESULT, T*). `start` hands
// the handler to the SDK and returns the SDK's HRESULT. A failure to start is "{start_failed}: …",
// a failed or empty completion "{completion_failed}: …".
template <class Completed, const IID& Iid, class T, class Start>
Result<ComPtr<T>> await_completion(Start&& start, std::string_view start_failed, std::string_view completion_failed) {
    // The outcome lives on this stack frame for as long as pump_until waits for it; a completion
    // that arrives after the wait was abandoned finds `outcome` expired and does nothing.
    struct Outcome {
        bool done = false;
        HRESULT result = E_PENDING;
        ComPtr<T> value;
    };
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<Outcome> weak = outcome;
    auto handler = make_handler<Completed, Iid, HRESULT, T*>([weak](HRESULT result, T* value) {
        if (auto state = weak.lock()) {
            state->done = true;
            state->result = result;
            state->value = ComPtr<T>::share(value);
        }
        return S_OK;
    });
    if (auto started = checked(start(handler.get()), start_failed); !started) return fail(started.error());
    if (auto waited = pump_until([&] { return outcome->done; }); !waited) return fail(waited.error());
    // A success without the object is no success.
    const HRESULT result = SUCCEEDED(outcome->result) && !outcome->value ? E_POINTER : outcome->result;
    if (auto completed = checked(result, completion_failed); !completed) return fail(completed.error());
    return std::move(outcome->value);
}

}  // namespace corvanta::shell::wv2
