// The single door from every caller (the window's bridge, corvanta-call) to the commands, so every
// caller sees the same answers: "Command {command} not allowed by ACL" for a page that may not
// call, "Command {command} not found" for an unknown name.
#pragma once

#include <functional>
#include <optional>

#include "admission.hpp"
#include "command_call.hpp"
#include "lib/command_table.hpp"

namespace corvanta {

// The program's own commands: answers a recognised name and returns true, leaves others untouched.
using CommandHandler = std::function<bool(CommandCall& call)>;

// Plug-in commands ("plugin:..."), answered by the shell's plug-ins. Like the command table it
// answers recognised names and returns true, and leaves unknown names untouched.
using PluginHandler = std::function<bool(CommandCall& call, const Caller& caller)>;

class Dispatcher {
public:
    // Trusted callers only (corvanta-call without --window/--origin): no admission check.
    explicit Dispatcher(CommandTable& table) : commands_(table_handler(table)) {}
    // Pages: every call through dispatch(call, caller) passes `policy` first.
    Dispatcher(CommandTable& table, AdmissionPolicy policy, PluginHandler plugins = {})
        : Dispatcher(table_handler(table), std::move(policy), std::move(plugins)) {}
    // The same with any handler for the program's own commands (the shell's command hook).
    Dispatcher(CommandHandler commands, AdmissionPolicy policy, PluginHandler plugins = {})
        : commands_(std::move(commands)), policy_(std::move(policy)), plugins_(std::move(plugins)) {}

    // Answers the call exactly once, now or from a print task.
    void dispatch(CommandCall call);
    // The same for a call from a page: refused with the ACL text unless the policy admits the
    // caller, then routed to the plug-ins or the command table. Without a policy every caller is
    // refused.
    void dispatch(CommandCall call, const Caller& caller);

private:
    void route(CommandCall call, const Caller* caller);
    static CommandHandler table_handler(CommandTable& table) {
        return [&table](CommandCall& call) { return table.handle(call); };
    }

    CommandHandler commands_;
    std::optional<AdmissionPolicy> policy_;
    PluginHandler plugins_;
};

// "Command {command} not found".
std::string command_not_found_text(std::string_view command);

}  // namespace corvanta
