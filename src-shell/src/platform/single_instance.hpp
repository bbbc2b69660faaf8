// One running agent per user. The first start claims a per-user name and listens on it; a later
// start with the same name asks the holder to bring its window to the front and then ends, so two
// agents never poll and print beside each other. Unix-domain socket guarded by a lock file on
// POSIX, a named mutex and a named pipe on Windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvanta::platform {

// Held by the first instance for as long as it runs: while it exists, later starts with the same
// name reach `activate`. Destroying it stops listening and releases the name.
class InstanceGuard {
public:
    struct State;
    explicit InstanceGuard(std::unique_ptr<State> state);
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    ~InstanceGuard();

private:
    std::unique_ptr<State> state_;
};

// What a later start asks the holder to do: activate, with an optional word (the page the later
// start was asked to open; empty for none).
using ActivateHandler = std::function<void(const std::string& word)>;

// Claims `name` (letters, digits, '.', '_', '-') for this user.
// - Free (or its holder is gone): returns the guard. `activate` then runs on a thread of the
//   guard's own each time a later start asks, with that start's word; it must hand its work to
//   the UI thread.
// - Held by a running process of this user: asks that process to activate, passing `word`
//   (letters only, else it is left out), and returns nothing once it has confirmed; the caller
//   then ends.
// Errors: a bad name, a folder that is not private to the user, a holder that does not answer, or
// (POSIX) a holder of another user.
Result<std::optional<InstanceGuard>> claim_single_instance(const std::string& name, ActivateHandler activate,
                                                           const std::string& word = "");

// The request and its confirmation on the wire (one line each): "activate\n" or "activate WORD\n".
inline constexpr char kActivateRequest[] = "activate\n";
inline constexpr char kActivateConfirmation[] = "ok\n";
inline constexpr std::size_t kActivateRequestLimit = 48;

// The request line that carries `word`; a word that is empty, too long or not all ASCII letters is
// left out, so nothing but a plain word ever reaches the holder.
inline std::string activate_request(const std::string& word) {
    bool plain = !word.empty() && word.size() <= 32;
    for (const char c : word) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    return plain ? "activate " + word + "\n" : std::string(kActivateRequest);
}

// The word of a request line: "" for "activate\n", the word for "activate WORD\n", nothing for
// anything else (which is not answered).
inline std::optional<std::string> activate_request_word(const std::string& line) {
    if (line == kActivateRequest) return std::string();
    if (!line.starts_with("activate ") || !line.ends_with('\n')) return std::nullopt;
    const std::string word = line.substr(9, line.size() - 10);
    if (activate_request(word) != line) return std::nullopt;
    return word;
}

// True when `name` may be used as an instance name: it becomes part of a file or pipe name.
inline bool valid_instance_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace corvanta::platform
