// The helper programs' arguments as UTF-8 on both platforms.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// On Windows each helper's entry point is wmain, so argv arrives as UTF-16 text that to_utf8
// converts.
#define CORVANTA_HELPER_MAIN int wmain(int argc, wchar_t** argv)
inline std::string to_utf8(const wchar_t* text) {
    // Asked with a null buffer and length -1, the call returns the size including the closing NUL,
    // so L"ab" gives 3 and out holds 2 bytes; a failed call returns 0 and leaves out empty.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}
#include <fcntl.h>
#include <io.h>
// Binary streams: no CRLF translation, so tests see bytes exactly.
inline void binary_streams() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}
#else
#define CORVANTA_HELPER_MAIN int main(int argc, char** argv)
// Elsewhere the arguments are already bytes and pass through unchanged.
inline std::string to_utf8(const char* text) { return text; }
inline void binary_streams() {}
#endif

template <class Char>
std::vector<std::string> utf8_args(int argc, Char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    return args;
}
