// The single-instance guard on Windows: the named mutex "Local\{name}" marks the holder (its
// last handle closes when the holder ends, however it ends), and the holder answers on the named
// pipe "\\.\pipe\{name}-{session}". Pipe names are machine-wide, mutex names under Local\ are
// per session, so the pipe carries the session number too.
#include "platform/single_instance.hpp"

#include "platform/win_handle.hpp"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "platform/os_error.hpp"

namespace corvanta::platform {
namespace {

// How long a later start waits for the holder to open its pipe and to confirm the request.
constexpr DWORD kHolderWaitMs = 5000;
// How long the holder waits for a connected peer's request.
constexpr DWORD kRequestWaitMs = 1000;

std::string error_text(const std::string& what) { return what + ": " + last_os_error_text(); }

std::wstring pipe_name(const std::string& name) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + win::to_wide(name) + L"-" + std::to_wstring(session);
}

// Runs one overlapped read or write on `pipe` to its end or for at most `timeout_ms`; the number
// of bytes moved, or nothing when it failed or timed out (the operation is then cancelled).
std::optional<DWORD> overlapped_io(HANDLE pipe, bool write, void* buffer, DWORD size, DWORD timeout_ms) {
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::nullopt;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL done = write ? ::WriteFile(pipe, buffer, size, nullptr, &overlapped)
                            : ::ReadFile(pipe, buffer, size, nullptr, &overlapped);
    if (!done && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    if (!done && ::WaitForSingleObject(event.get(), timeout_ms) != WAIT_OBJECT_0) ::CancelIo(pipe);
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &moved, TRUE)) return std::nullopt;
    return moved;
}

// One line of at most kActivateRequestLimit bytes within `timeout_ms`.
std::string read_line(HANDLE pipe, DWORD timeout_ms) {
    std::string line;
    const auto deadline = ::GetTickCount64() + timeout_ms;
    while (line.size() < kActivateRequestLimit && (line.empty() || line.back() != '\n')) {
        const auto now = ::GetTickCount64();
        if (now >= deadline) break;
        char c = 0;
        const auto got = overlapped_io(pipe, false, &c, 1, static_cast<DWORD>(deadline - now));
        if (!got || *got == 0) break;
        line.push_back(c);
    }
    return line;
}

bool write_text(HANDLE pipe, std::string_view text, DWORD timeout_ms) {
    std::string copy(text);
    const auto written = overlapped_io(pipe, true, copy.data(), static_cast<DWORD>(copy.size()), timeout_ms);
    return written && *written == copy.size();
}

// A later start: open the holder's pipe, let the holder take the foreground (only the process
// the user just started may hand that on), ask, wait for the confirmation.
Result<void> ask_holder(const std::wstring& pipe, const std::string& request) {
    const auto deadline = ::GetTickCount64() + kHolderWaitMs;
    win::FileHandle connection;
    for (;;) {
        connection = win::FileHandle(::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_OVERLAPPED, nullptr));
        if (connection) break;
        const DWORD error = ::GetLastError();
        // Busy: another start is being answered. Not found: the holder has its mutex but not yet
        // its pipe.
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)
            return fail(error_text("the running instance could not be reached"));
        if (::GetTickCount64() >= deadline) return fail("another instance is running but does not answer on its pipe");
        if (error == ERROR_PIPE_BUSY) ::WaitNamedPipeW(pipe.c_str(), 500);
        else ::Sleep(50);
    }
    ULONG holder = 0;
    if (::GetNamedPipeServerProcessId(connection.get(), &holder)) ::AllowSetForegroundWindow(holder);
    if (!write_text(connection.get(), request, kHolderWaitMs))
        return fail(error_text("the running instance could not be asked"));
    if (read_line(connection.get(), kHolderWaitMs) != kActivateConfirmation)
        return fail("the running instance did not confirm the request");
    return {};
}

}  // namespace

struct InstanceGuard::State {
    win::Handle mutex;
    win::FileHandle pipe;
    win::Handle stop;
    ActivateHandler activate;
    std::thread thread;

    ~State() {
        if (stop) ::SetEvent(stop.get());
        if (thread.joinable()) thread.join();
    }

    // One pipe instance, connected, served and disconnected in turn; a second start that comes
    // while another is served sees ERROR_PIPE_BUSY and waits.
    void serve() {
        win::Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!connected) return;
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = connected.get();
            ::ResetEvent(connected.get());
            bool client = ::ConnectNamedPipe(pipe.get(), &overlapped) != FALSE;
            const DWORD error = ::GetLastError();
            if (!client && error == ERROR_PIPE_CONNECTED) {
                client = true;
            } else if (!client && error == ERROR_IO_PENDING) {
                const HANDLE events[] = {stop.get(), connected.get()};
                const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (woke != WAIT_OBJECT_0 + 1) {
                    ::CancelIo(pipe.get());
                    DWORD ignored = 0;
                    ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
                    return;
                }
                DWORD ignored = 0;
                client = ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, FALSE) != FALSE;
            }
            if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
            const auto word = client ? activate_request_word(read_line(pipe.get(), kRequestWaitMs)) : std::nullopt;
            if (word) {
                activate(*word);
                // Flushed before the disconnect, which would throw the answer away unread.
                if (write_text(pipe.get(), kActivateConfirmation, kRequestWaitMs)) ::FlushFileBuffers(pipe.get());
            }
            ::DisconnectNamedPipe(pipe.get());
            if (!client) ::Sleep(100);  // a failed connect: do not spin
        }
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

Result<std::optional<InstanceGuard>> claim_single_instance(const std::string& name, ActivateHandler activate,
                                                           const std::string& word) {
    if (!valid_instance_name(name)) return fail("'" + name + "' is not a valid instance name");
    const std::wstring pipe = pipe_name(name);
    win::Handle mutex(::CreateMutexW(nullptr, FALSE, (L"Local\\" + win::to_wide(name)).c_str()));
    if (!mutex) return fail(error_text("cannot create the instance mutex"));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (auto asked = ask_holder(pipe, activate_request(word)); !asked) return fail(asked.error());
        return std::optional<InstanceGuard>();
    }

    auto state = std::make_unique<InstanceGuard::State>();
    state->mutex = std::move(mutex);
    // First instance only: a pipe of that name made by anyone else is refused rather than joined.
    // Remote clients are refused too; the default security lets only this user (and the system
    // and administrators) write to it.
    state->pipe = win::FileHandle(::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                                     1, 64, 64, 0, nullptr));
    if (!state->pipe) return fail(error_text("cannot open the instance pipe"));
    state->stop = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->stop) return fail(error_text("cannot create an event"));
    state->activate = std::move(activate);
    state->thread = std::thread([raw = state.get()] { raw->serve(); });
    return std::optional<InstanceGuard>(InstanceGuard(std::move(state)));
}

}  // namespace corvanta::platform
