// Windows-only helpers: owning handle types and UTF-8/UTF-16 conversion.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace corvanta::platform::win {

// Owns a kernel handle. Which value means "empty" depends on the API that made it: CreateFileW
// gives INVALID_HANDLE_VALUE on failure, CreateProcess and CreatePipe give NULL-able handles.
template <HANDLE (*Empty)()>
class BasicHandle {
public:
    BasicHandle() = default;
    explicit BasicHandle(HANDLE handle) : handle_(handle) {}
    BasicHandle(BasicHandle&& other) noexcept : handle_(std::exchange(other.handle_, Empty())) {}
    BasicHandle& operator=(BasicHandle&& other) noexcept {
        reset(std::exchange(other.handle_, Empty()));
        return *this;
    }
    BasicHandle(const BasicHandle&) = delete;
    BasicHandle& operator=(const BasicHandle&) = delete;
    ~BasicHandle() { reset(); }

    HANDLE get() const { return handle_; }
    HANDLE* put() {
        reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != Empty() && handle_ != nullptr; }
    void reset(HANDLE handle = Empty()) {
        if (handle_ != Empty() && handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = Empty();
};

inline HANDLE null_handle() { return nullptr; }
inline HANDLE invalid_handle() { return INVALID_HANDLE_VALUE; }

using Handle = BasicHandle<null_handle>;          // process, thread, pipe handles
using FileHandle = BasicHandle<invalid_handle>;   // CreateFileW results

// UTF-8 to UTF-16; the agent's texts are valid UTF-8.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// True when `text` holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);

}  // namespace corvanta::platform::win
