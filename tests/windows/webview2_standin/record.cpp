// The stand-in's record file, its thread rule, its work queue on the UI thread, and the report
// written when the process ends (see standin.hpp).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "standin.hpp"

namespace standin {
namespace {

// Serializes whole lines from any thread, including the watchdog.
std::mutex g_record_mutex;
HANDLE g_record_file = INVALID_HANDLE_VALUE;
// Set on the first write whether or not a file opened, so the environment variable is read once;
// without it every line is dropped.
bool g_record_opened = false;
std::atomic<DWORD> g_ui_thread{0};
// One live count per Kind; DllMain reads slots 0 to 4 as Environment, Controller, WebView,
// Settings and Response.
std::atomic<long> g_live[static_cast<int>(Kind::Count)];

void write_line(const std::string& line) {
    if (!g_record_opened) {
        g_record_opened = true;
        wchar_t path[MAX_PATH * 4];
        const DWORD length = ::GetEnvironmentVariableW(L"CORVANTA_WV2_STANDIN_LOG", path, MAX_PATH * 4);
        // GetEnvironmentVariableW returns 0 when unset and the needed size when the buffer is too
        // small, so only a value that fit opens a file. OPEN_ALWAYS creates it, FILE_APPEND_DATA
        // appends, and the sharing lets a test read it during the run.
        if (length > 0 && length < MAX_PATH * 4)
            g_record_file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (g_record_file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(g_record_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The message whose lparam carries a heap-allocated std::function handed over by post().
constexpr UINT kRunWork = WM_APP + 7;
HWND g_queue = nullptr;
// Work waiting for after()'s timers, keyed by timer id.
std::map<UINT_PTR, std::function<void()>> g_timers;
UINT_PTR g_next_timer = 1;

// kRunWork takes ownership of the posted function and deletes it once it has run. Timers fire
// once: the timer is killed and the entry erased before the work runs, so the work may schedule
// more.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunWork) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    if (message == WM_TIMER) {
        ::KillTimer(hwnd, wparam);
        auto found = g_timers.find(wparam);
        if (found == g_timers.end()) return 0;
        auto work = std::move(found->second);
        g_timers.erase(found);
        work();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The test must never hang on a program that does not end: after this long the process is ended
// with status 99 and a "watchdog" record.
DWORD WINAPI watchdog(void*) {
    // Sixty seconds unless CORVANTA_WV2_STANDIN_TIMEOUT is set; a value wcstoul cannot read gives
    // 0 seconds.
    DWORD seconds = 60;
    wchar_t text[16];
    if (::GetEnvironmentVariableW(L"CORVANTA_WV2_STANDIN_TIMEOUT", text, 16) > 0) seconds = std::wcstoul(text, nullptr, 10);
    ::Sleep(seconds * 1000);
    record({{"event", "watchdog"}, {"seconds", seconds}});
    ::TerminateProcess(::GetCurrentProcess(), 99);
    return 0;
}

}  // namespace

// Raised whenever a host handler is held and lowered on each release, so the exit line shows
// handlers never given up.
std::atomic<long> g_handlers_held{0};

// Each entry becomes one compact JSON line; invalid UTF-8 is replaced rather than thrown on.
// Serialization happens before the lock is taken.
void record(const nlohmann::json& entry) {
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(g_record_mutex);
    write_line(line);
}

// Measures first, then converts. Empty input returns early, since 0 is also the size reported on
// failure.
std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The same two-pass conversion from UTF-8 to wide text.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Always eight zero-padded hex digits, e.g. S_OK gives "0x00000000" and E_NOTIMPL gives
// "0x80004001".
std::string hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

// Empty text still yields an allocated "" holding one terminator; the caller frees it with
// CoTaskMemFree.
HRESULT out_string(std::string_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::wstring value = wide(text);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::copy(value.begin(), value.end(), copy);
    copy[value.size()] = L'\0';
    *out = copy;
    return S_OK;
}

void set_ui_thread() { g_ui_thread.store(::GetCurrentThreadId()); }
bool on_ui_thread() { return g_ui_thread.load() == ::GetCurrentThreadId(); }

// A wrong-thread call is recorded as "wrong-thread" and not counted; any other is recorded as
// "call" and counted.
bool enter(std::string_view name, nlohmann::json details) {
    details["name"] = name;
    if (!on_ui_thread()) {
        details["event"] = "wrong-thread";
        record(details);
        return false;
    }
    details["event"] = "call";
    record(details);
    count_call(name);
    return true;
}

HRESULT not_implemented(std::string_view name) {
    record({{"event", "notimpl"}, {"name", name}});
    return E_NOTIMPL;
}

// Runs once: the message-only window belongs to the calling thread, so posted work and timers run
// in that thread's message loop. The watchdog starts with it.
void start_queue() {
    if (g_queue) return;
    WNDCLASSEXW queue_class{};
    queue_class.cbSize = sizeof queue_class;
    queue_class.lpfnWndProc = &queue_proc;
    queue_class.hInstance = ::GetModuleHandleW(nullptr);
    queue_class.lpszClassName = L"CorvantaStandInQueue";
    ::RegisterClassExW(&queue_class);
    g_queue = ::CreateWindowExW(0, queue_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    // Detached on purpose: it only ever ends the process, and the process's end ends it.
    if (HANDLE thread = ::CreateThread(nullptr, 0, &watchdog, nullptr, 0, nullptr)) ::CloseHandle(thread);
}

// Ownership passes to the message only when posting succeeds; otherwise the unique_ptr deletes the
// work without running it.
void post(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    if (g_queue && ::PostMessageW(g_queue, kRunWork, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

// Timer ids come from a counter starting at 1; each timer fires once, through queue_proc.
void after(unsigned milliseconds, std::function<void()> work) {
    const UINT_PTR id = g_next_timer++;
    g_timers.emplace(id, std::move(work));
    ::SetTimer(g_queue, id, milliseconds, nullptr);
}

void count_object(Kind kind, int change) { g_live[static_cast<int>(kind)] += change; }

// Records the reference count that Release reports as left.
void release_host_object(IUnknown* object, std::string_view what) {
    if (!object) return;
    const ULONG left = object->Release();
    record({{"event", "release"}, {"name", what}, {"left", left}});
}

// On a closed owner the handler is not taken and kClosed is returned. Tokens rise per Events
// object and are kept with each handler under its event name.
HRESULT Events::add(const std::string& event, IUnknown* handler, EventRegistrationToken* token, bool closed) {
    if (closed) {
        record({{"event", "after-close"}, {"name", owner_ + "::add_" + event}});
        return kClosed;
    }
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    ++g_handlers_held;
    const auto value = next_token_++;
    handlers_[event].emplace_back(value, handler);
    token->value = value;
    return S_OK;
}

HRESULT Events::remove(const std::string& event, EventRegistrationToken token, bool closed) {
    if (closed) {
        // The runtime dropped every handler when it closed; removing one then is harmless.
        return S_OK;
    }
    // Takes the first entry whose token matches. An unknown event name leaves an empty list
    // behind.
    auto& list = handlers_[event];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first != token.value) continue;
        IUnknown* handler = it->second;
        list.erase(it);
        --g_handlers_held;
        release_host_object(handler, event + " handler");
        return S_OK;
    }
    return S_OK;  // an unknown token is ignored, as the runtime does
}

// The map is moved out first, so a release that calls back into this object finds no handlers
// left.
void Events::release_all() {
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& [event, list] : handlers) {
        for (auto& [token, handler] : list) {
            --g_handlers_held;
            release_host_object(handler, event + " handler");
        }
    }
}

}  // namespace standin

// The end of the process: what is still held. Written without the record's lock when another
// (already ended) thread may hold it.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Writes only at process detach, and only when a record file was opened. It formats with
    // snprintf and writes directly, without record() and its lock.
    if (reason != DLL_PROCESS_DETACH || !standin::g_record_opened ||
        standin::g_record_file == INVALID_HANDLE_VALUE)
        return TRUE;
    char line[256];
    const int length = std::snprintf(
        line, sizeof line,
        "{\"event\":\"exit\",\"handlers_held\":%ld,\"live\":{\"Environment\":%ld,\"Controller\":%ld,\"WebView\":%ld,"
        "\"Settings\":%ld,\"Response\":%ld}}\n",
        standin::g_handlers_held.load(), standin::g_live[0].load(), standin::g_live[1].load(),
        standin::g_live[2].load(), standin::g_live[3].load(), standin::g_live[4].load());
    DWORD written = 0;
    if (length > 0) ::WriteFile(standin::g_record_file, line, static_cast<DWORD>(length), &written, nullptr);
    return TRUE;
}
