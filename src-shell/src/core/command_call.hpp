// One call of a native command as a caller (the window's bridge, corvanta-call) delivers it, and
// the channel its single answer goes back through.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvanta {

// The bridge can deliver raw bytes instead of a JSON value.
struct BytesPayload {
    std::string bytes;
};

using Payload = std::variant<nlohmann::json, BytesPayload>;

// Used exactly once: resolve or reject with a JSON value, given as JSON text. A responder that is
// destroyed unanswered (a task lost to an exception, a bug) rejects, so a page's promise never
// hangs. Answers may be given from any thread; the sink decides where they are delivered.
class Responder {
public:
    using Sink = std::function<void(bool resolved, std::string json_text)>;

    Responder() = default;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve_json(std::string json_text) { finish(true, std::move(json_text)); }
    void reject_json(std::string json_text) { finish(false, std::move(json_text)); }
    // Resolves with a text, sent as a JSON string.
    void resolve_text(const std::string& text);
    // Rejects with an error text, sent as a JSON string (the page receives the string itself).
    void reject_text(const std::string& text);

private:
    void finish(bool resolved, std::string json_text);
    Sink sink_;
};

struct CommandCall {
    std::string command;
    Payload payload;
    Responder responder;
};

}  // namespace corvanta
