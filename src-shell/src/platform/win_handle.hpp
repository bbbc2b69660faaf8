// Windows-only helpers: the owners of Windows resources and UTF-8/UTF-16 conversion.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>

#include "platform/unique_resource.hpp"

namespace corvanta::platform::win {

inline HANDLE invalid_handle_value() { return INVALID_HANDLE_VALUE; }

// The owners of Windows resources. Which value means "empty" depends on the API that made the
// handle: CreateFileW gives INVALID_HANDLE_VALUE on failure, CreateProcess, CreatePipe and
// DuplicateHandle give NULL-able handles.
using Handle = UniqueResource<HANDLE, ::CloseHandle>;                            // process, thread, pipe
using FileHandle = UniqueResource<HANDLE, ::CloseHandle, invalid_handle_value>;  // CreateFileW results
using Module = UniqueResource<HMODULE, ::FreeLibrary>;                           // LoadLibraryExW results
using CoTaskString = UniqueResource<wchar_t*, ::CoTaskMemFree>;                  // LPWSTR out-parameters of COM
using LocalString = UniqueResource<wchar_t*, ::LocalFree>;                       // FORMAT_MESSAGE_ALLOCATE_BUFFER
using LocalArgv = UniqueResource<wchar_t**, ::LocalFree>;                        // CommandLineToArgvW results

// The text of a CoTaskMem or LocalAlloc string; empty for none.
inline std::wstring_view view(const wchar_t* text) { return text ? std::wstring_view(text) : std::wstring_view(); }

// UTF-8 to UTF-16; the agent's texts are valid UTF-8.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// True when `text` holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);

}  // namespace corvanta::platform::win
