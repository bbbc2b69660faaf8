#include "core/command_call.hpp"

namespace corvanta {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) finish(false, nlohmann::json("The call was replaced before it was answered").dump());
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) finish(false, nlohmann::json("The command ended without an answer").dump());
}

void Responder::finish(bool resolved, std::string json_text) {
    if (!sink_) return;  // answered already: a second answer is dropped
    auto sink = std::exchange(sink_, nullptr);
    sink(resolved, std::move(json_text));
}

void Responder::resolve_text(const std::string& text) {
    // Texts the agent produces are valid UTF-8; replacing keeps a stray byte from losing the answer.
    resolve_json(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject_text(const std::string& text) {
    reject_json(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace corvanta
