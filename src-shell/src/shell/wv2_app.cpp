// The WebView2 backend of the shell: the Win32 event loop, the one way back to it from other
// threads (post_to_main), and the windows.
#include "platform/win_handle.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "shell/shell.hpp"
#include "shell/wv2_print.hpp"
#include "shell/wv2_runtime.hpp"
#include "shell/wv2_window.hpp"

namespace corvanta::shell {
namespace {

namespace win = platform::win;

// post_to_main's message: its LPARAM owns a heap Task, taken over by whoever removes the message.
constexpr UINT kRunTask = WM_APP + 1;

// The message-only window that receives posted tasks while the loop runs. Guarded so that a
// worker never posts to a window being torn down: after the loop ends it is cleared first, and
// every task still queued is then removed and destroyed without running.
std::mutex g_post_mutex;
HWND g_task_window = nullptr;

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
        std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
        // An exception must not unwind through the system's dispatch code; the task's own
        // Responder, destroyed with it, still answers its call.
        try {
            if (task && *task) (*task)();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "corvanta: a task on the event loop failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "corvanta: a task on the event loop failed\n");
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// COM in a single-threaded apartment on the UI thread, as WebView2 requires, for the backend's life.
class ComApartment {
public:
    ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

class Wv2Backend final : public Backend {
public:
    explicit Wv2Backend(App& app) : app_(app) {}

    ~Wv2Backend() override {
        close_all_windows();
        environment_.reset();
    }

    Result<void> init() {
        if (auto com = wv2::checked(com_.result(), "COM could not be started"); !com) return com;
        static constexpr wchar_t kTaskClass[] = L"CorvantaTasks";
        WNDCLASSEXW task_class{};
        task_class.cbSize = sizeof task_class;
        task_class.lpfnWndProc = &task_window_proc;
        task_class.hInstance = ::GetModuleHandleW(nullptr);
        task_class.lpszClassName = kTaskClass;
        if (!::RegisterClassExW(&task_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return fail("the event loop could not be set up: " + platform::last_os_error_text());
        if (auto registered = wv2::Window::register_class(); !registered) return registered;
        task_window_ = ::CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!task_window_) return fail("the event loop could not be set up: " + platform::last_os_error_text());
        return {};
    }

    Result<int> run_loop(std::function<Result<void>()> ready) override {
        {
            std::lock_guard lock(g_post_mutex);
            g_task_window = task_window_;
        }
        std::optional<std::string> failure;
        post_to_main([&] {
            if (auto done = ready(); !done) {
                failure = done.error();
                ::PostQuitMessage(101);
            }
        });
        MSG message{};
        int status = 0;
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == -1) {
                failure = "the event loop failed: " + platform::last_os_error_text();
                break;
            }
            if (got == 0) {
                status = static_cast<int>(message.wParam);
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        stop_posting();
        close_all_windows();
        if (failure) return fail(*failure);
        return status;
    }

    Result<void> create_window(const WindowConfig& config) override {
        if (windows_.contains(config.label)) return fail("a window labelled " + config.label + " exists already");
        if (!environment_) {
            if (!loader_) {
                auto loaded = wv2::Loader::load();
                if (!loaded) return fail(loaded.error());
                loader_.emplace(std::move(*loaded));
            }
            auto folder = wv2::user_data_folder(app_.context().product.identifier);
            if (!folder) return fail(folder.error());
            auto environment = loader_->create_environment(*folder);
            if (!environment) return fail(environment.error());
            environment_ = std::move(*environment);
            wv2::start_printing(environment_.get(), app_.context().local_origin);
        }
        auto window = wv2::Window::create(app_, config, environment_.get(), [this](const std::string& label) {
            // The application ends when its last window has closed.
            if (windows_.erase(label) && windows_.empty()) ::PostQuitMessage(0);
        });
        if (!window) return fail(window.error());
        windows_.emplace(config.label, std::move(*window));
        return {};
    }

    std::optional<std::string> window_title(std::string_view label) override {
        const auto found = windows_.find(label);
        if (found == windows_.end()) return std::nullopt;
        return found->second->title();
    }

    bool present_window(std::string_view label) override {
        const auto found = windows_.find(label);
        if (found == windows_.end()) return false;
        found->second->present();
        return true;
    }

    bool show_page(std::string_view label, const std::string& url) override {
        const auto found = windows_.find(label);
        if (found == windows_.end()) return false;
        found->second->show_url(url);
        return true;
    }

private:
    void stop_posting() {
        {
            std::lock_guard lock(g_post_mutex);
            g_task_window = nullptr;
        }
        // Tasks posted before the loop ended: destroyed, not run.
        MSG message;
        while (::PeekMessageW(&message, task_window_, kRunTask, kRunTask, PM_REMOVE))
            std::unique_ptr<Task>(reinterpret_cast<Task*>(message.lParam)).reset();
    }

    void close_all_windows() {
        wv2::stop_printing();
        // Moved out first: each window's destruction reports back into windows_.
        auto windows = std::move(windows_);
        windows_.clear();
        windows.clear();
        if (task_window_) ::DestroyWindow(std::exchange(task_window_, nullptr));
    }

    App& app_;
    ComApartment com_;
    HWND task_window_ = nullptr;
    std::optional<wv2::Loader> loader_;
    wv2::ComPtr<ICoreWebView2Environment> environment_;
    std::map<std::string, std::shared_ptr<wv2::Window>, std::less<>> windows_;
};

}  // namespace

bool post_to_main(Task task) {
    auto owned = std::make_unique<Task>(std::move(task));
    std::lock_guard lock(g_post_mutex);
    if (!g_task_window) return false;
    if (!::PostMessageW(g_task_window, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get()))) return false;
    owned.release();  // the message owns it now
    return true;
}

Result<std::unique_ptr<Backend>> create_backend(App& app) {
    // Per-monitor v2: the window is sized in logical pixels and rescaled as it moves between
    // monitors. Fails harmlessly when the process already has an awareness.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto backend = std::make_unique<Wv2Backend>(app);
    if (auto ready = backend->init(); !ready) return fail(ready.error());
    return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace corvanta::shell
