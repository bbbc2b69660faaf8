/*
 * Sends each call to the plug-ins or the command table, but a page's call must first pass the
 * admission policy, and a refused call gets its refusal text. A call that no handler takes is
 * rejected with the not-found text.
 */
#include "core/dispatch.hpp"

namespace corvanta {

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void Dispatcher::dispatch(CommandCall call) { route(std::move(call), nullptr); }

void Dispatcher::dispatch(CommandCall call, const Caller& caller) {
    if (!policy_) return call.responder.reject_text(command_not_allowed_text(call.command));
    if (auto admitted = admit(*policy_, caller, call.command); !admitted)
        return call.responder.reject_text(admitted.error());
    route(std::move(call), &caller);
}

void Dispatcher::route(CommandCall call, const Caller* caller) {
    // A trusted call carries no caller, so a plug-in name sent through it always ends as not
    // found.
    if (is_plugin_command(call.command)) {
        // Plug-ins act on a window, so they need to know whose call it is.
        if (caller && plugins_ && plugins_(call, *caller)) return;
    } else if (commands_ && commands_(call)) {
        return;
    }
    call.responder.reject_text(command_not_found_text(call.command));
}

}  // namespace corvanta
