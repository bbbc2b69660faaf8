#include "platform/os_error.hpp"
#include "platform/win_handle.hpp"

namespace corvanta::platform {

std::string os_error_message(std::int64_t code) {
    win::LocalString buffer;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the allocated text goes.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    if (length == 0 || !buffer) return "Unknown error " + std::to_string(code);
    std::wstring message(buffer.get(), length);
    // System messages end in "\r\n" (sometimes after a space); the text form puts its own suffix.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return win::to_utf8(message);
}

std::string os_error_text(std::int64_t code) {
    return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<std::int64_t>(::GetLastError())); }

}  // namespace corvanta::platform
