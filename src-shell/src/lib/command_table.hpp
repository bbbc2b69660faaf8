// The six native commands pages may call, one row each: the exact name, the body, and where it
// runs (quick commands inline, print commands as tasks on the async run time).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "async_runtime.hpp"
#include "command_call.hpp"
#include "dispatch.hpp"
#include "platform/temp_file.hpp"
#include "print_backend.hpp"

namespace corvanta {

// What the command bodies use. The print system is shared with every print task still running, so
// it stays alive until the last of them has answered, even after the table is gone.
struct CommandServices {
    // The product's temporary files and progress output around `backend`.
    CommandServices(std::shared_ptr<PrintBackend> backend) : print_backend(std::move(backend)) {}

    std::shared_ptr<PrintBackend> print_backend;
    platform::TempFiles temp_files = platform::TempFiles::production();
    ProgressSink progress = write_progress_line;
};

enum class Runs {
    Inline,  // answered before dispatch returns
    AsTask,  // the whole call moves to a worker of the async run time
};

struct CommandRow {
    std::string_view name;
    // Answers the call exactly once.
    void (*body)(const CommandServices& services, CommandCall& call);
    Runs runs;
};

// Every command, in the order the page's documentation lists them.
std::span<const CommandRow> command_rows();

class CommandTable {
public:
    CommandTable(CommandServices services, AsyncRuntime& runtime);

    // Recognised names are answered (now, or later by their task) and true is returned; for any
    // other name the call is left untouched and false is returned.
    bool handle(CommandCall& call);
    // handle() as the dispatcher's handler; the table must outlive the handler.
    CommandHandler handler() {
        return [this](CommandCall& call) { return handle(call); };
    }

    static bool is_command(std::string_view name);

private:
    CommandServices services_;
    AsyncRuntime& runtime_;
};

// The greeting `greet` answers with.
std::string greeting_for(const std::string& name);

}  // namespace corvanta
