// The bounded record of print outcomes by job token.
#include "core/print_outcomes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace corvanta {

// Only Done and Failed carry the text, under "message" or "error", so an unknown or printing
// answer holds just "state".
std::string print_outcome_json(const PrintOutcome& outcome) {
    nlohmann::json answer = nlohmann::json::object();
    switch (outcome.state) {
        case PrintOutcome::State::Unknown: answer["state"] = "unknown"; break;
        case PrintOutcome::State::Printing: answer["state"] = "printing"; break;
        case PrintOutcome::State::Done:
            answer["state"] = "done";
            answer["message"] = outcome.text;
            break;
        case PrintOutcome::State::Failed:
            answer["state"] = "failed";
            answer["error"] = outcome.text;
            break;
    }
    // Compact output (indent -1), with invalid UTF-8 in the text replaced rather than thrown on,
    // so an error text with bad bytes still yields an answer.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Records Printing with empty text, replacing any earlier outcome for the same token.
void PrintOutcomes::started(std::string_view token) { store(token, {PrintOutcome::State::Printing, {}}); }

void PrintOutcomes::finished(std::string_view token, const Result<std::string>& result) {
    // A success stores its value as Done's text; a failure stores the error string as Failed's
    // text.
    store(token, result ? PrintOutcome{PrintOutcome::State::Done, *result}
                        : PrintOutcome{PrintOutcome::State::Failed, result.error()});
}

PrintOutcome PrintOutcomes::find(std::string_view token) const {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(entries_, token, &Entry::token);
    // A token never stored, or already pushed out by the limit, gets a default PrintOutcome:
    // Unknown with empty text.
    return it == entries_.end() ? PrintOutcome{} : it->outcome;
}

void PrintOutcomes::store(std::string_view token, PrintOutcome outcome) {
    std::lock_guard lock(mutex_);
    // A token seen again (a page that reuses one) moves to the newest place with its new outcome.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.token == token; });
    // Appending and then trimming from the front keeps at most limit_ entries, oldest dropped
    // first; with a limit of 0 the new entry itself is removed at once.
    entries_.push_back({std::string(token), std::move(outcome)});
    while (entries_.size() > limit_) entries_.pop_front();
}

}  // namespace corvanta
