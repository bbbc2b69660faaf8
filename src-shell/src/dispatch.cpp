/*
 * Sends each call to the command table and rejects any name the table does not handle with the
 * not-found text.
 */
#include "dispatch.hpp"

namespace corvanta {

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void Dispatcher::dispatch(CommandCall call) {
    if (!table_.handle(call)) call.responder.reject_text(command_not_found_text(call.command));
}

}  // namespace corvanta
