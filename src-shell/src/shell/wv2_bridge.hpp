// The WebView2 backend's page side, free of Windows headers (it is text and JSON work only): the
// messages between page and program, the scripts added to every page, and which embedded file an
// address on the local origin names.
//
// WebView2 has no reply channel for web messages: an answer goes to whatever top-level document is
// shown when it is posted. So each document picks a random key when it is created, every call
// carries it with the call's number, and every answer carries both back:
//   page → program   {"doc": KEY, "id": N, "call": TEXT}       TEXT is the bridge's wire text (shell.hpp)
//   program → page   {"doc": KEY, "id": N, "envelope": TEXT}   TEXT is the answer envelope
// The page settles only answers that carry its own key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvanta::shell::wv2 {

struct PageMessage {
    std::string document;  // the sending document's key
    std::uint64_t id = 0;
    std::string call;
};

// The error describes what is wrong; such a message has no number to answer to and is dropped.
Result<PageMessage> parse_page_message(std::string_view json_text);

std::string answer_message(std::string_view document, std::uint64_t id, std::string_view envelope);

// One script for the main frame of every page: the transport over chrome.webview, the page bridge
// (window.corvanta) and then the plug-ins' scripts, in order. Inner frames get nothing.
std::string page_script(const std::vector<std::string>& plugin_scripts);

}  // namespace corvanta::shell::wv2
