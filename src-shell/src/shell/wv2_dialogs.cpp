#include <windows.h>

#include "platform/win_handle.hpp"
#include "shell/dialogs.hpp"

namespace corvanta::shell {

bool started_without_terminal() {
    // A GUI program's standard handles are empty unless whoever started it redirected them.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error == nullptr || error == INVALID_HANDLE_VALUE;
}

void show_error_dialog(const std::string& title, const std::string& text) {
    const std::wstring message = platform::win::to_wide(title + "\n\n" + text);
    ::MessageBoxW(nullptr, message.c_str(), L"Corvanta", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace corvanta::shell
