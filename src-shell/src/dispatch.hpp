// The single door from every caller (the window's bridge, corvanta-call) to the command table, so
// every caller sees the same answers, "Command {command} not found" included.
#pragma once

#include "command_call.hpp"
#include "lib/command_table.hpp"

namespace corvanta {

class Dispatcher {
public:
    explicit Dispatcher(CommandTable& table) : table_(table) {}

    // Answers the call exactly once, now or from a print task.
    void dispatch(CommandCall call);

private:
    CommandTable& table_;
};

// "Command {command} not found".
std::string command_not_found_text(std::string_view command);

}  // namespace corvanta
