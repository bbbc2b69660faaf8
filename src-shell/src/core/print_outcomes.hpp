// How each print that carried a job token ended, kept in memory for the agent page: a page whose
// web process was reloaded while its print ran asks here afterwards, so the print is reported once
// with its true outcome instead of being lost or printed again.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanta {

struct PrintOutcome {
    enum class State { Unknown, Printing, Done, Failed };
    State state = State::Unknown;
    // The print's answer when done, its error text when failed.
    std::string text;
};

// {"state":"unknown"|"printing"}, {"state":"done","message":…} or {"state":"failed","error":…}.
std::string print_outcome_json(const PrintOutcome& outcome);

// The longest job token accepted: the page sends a short identifier of its own.
inline constexpr std::size_t kJobTokenLimit = 128;

// Thread-safe: prints run on the print pool's threads, questions on the quick pool's.
class PrintOutcomes {
public:
    // Keeps the newest `limit` tokens; an older one is answered "unknown".
    explicit PrintOutcomes(std::size_t limit = 100) : limit_(limit) {}

    void started(std::string_view token);
    void finished(std::string_view token, const Result<std::string>& result);
    PrintOutcome find(std::string_view token) const;

private:
    struct Entry {
        std::string token;
        PrintOutcome outcome;
    };
    void store(std::string_view token, PrintOutcome outcome);

    std::size_t limit_;
    mutable std::mutex mutex_;
    // Oldest first; at most `limit_` entries, so a linear search stays short.
    std::deque<Entry> entries_;
};

}  // namespace corvanta
