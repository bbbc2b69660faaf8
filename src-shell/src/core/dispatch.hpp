// The single door from every caller (the window's bridge, corvanta-call) to the commands, so every
// caller sees the same answers: "Command {command} not allowed by ACL" for a page that may not
// call, "Command {command} not found" for an unknown name.
#pragma once

#include <functional>
#include <optional>

#include "core/admission.hpp"
#include "core/command_call.hpp"

namespace corvanta {

// The program's own commands: answers a recognised name and returns true, leaves others untouched.
using CommandHandler = std::function<bool(CommandCall& call)>;

// Plug-in commands ("plugin:..."), answered by the shell's plug-ins. Like the command table it
// answers recognised names and returns true, and leaves unknown names untouched.
using PluginHandler = std::function<bool(CommandCall& call, const Caller& caller)>;

class Dispatcher {
public:
    // Trusted callers only (corvanta-call without --window/--origin): no admission check.
    explicit Dispatcher(CommandHandler commands) : commands_(std::move(commands)) {}
    // Pages: every call through dispatch(call, caller) passes `policy` first.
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

    CommandHandler commands_;
    std::optional<AdmissionPolicy> policy_;
    PluginHandler plugins_;
};

// "Command {command} not found".
std::string command_not_found_text(std::string_view command);

}  // namespace corvanta
