// The native commands pages may call, one row each: the exact name, the body, and where it runs
// (inline, on the quick commands' pool, or on the prints' own bounded pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/async_runtime.hpp"
#include "core/command_call.hpp"
#include "core/dispatch.hpp"
#include "core/print_backend.hpp"
#include "core/print_outcomes.hpp"
#include "platform/temp_file.hpp"

namespace corvanta {

// What the command bodies use. The print system is shared with every print task still running, so
// it stays alive until the last of them has answered, even after the table is gone.
struct CommandServices {
    // The product's temporary files and progress output around `backend`.
    CommandServices(std::shared_ptr<PrintBackend> backend) : print_backend(std::move(backend)) {}

    std::shared_ptr<PrintBackend> print_backend;
    // The outcomes of prints that carried a job token, shared by every copy of the services.
    std::shared_ptr<PrintOutcomes> print_outcomes = std::make_shared<PrintOutcomes>();
    platform::TempFiles temp_files = platform::TempFiles::production();
    ProgressSink progress = write_progress_line;
};

enum class Runs {
    Inline,   // answered before dispatch returns
    AsTask,   // a quick command that may wait (a listing): moves to a worker of the quick pool
    AsPrint,  // a print: moves to a worker of the print pool, or is refused when too many wait
};

// The prints' own pool. Prints never share threads with quick commands, so a hundred prints
// waiting on a slow printer never hold a device-status call back.
struct PrintPoolLimits {
    // Prints running at once. Each holds a thread for as long as its printer takes, mostly waiting
    // on a PowerShell process or the spooler; more at once only adds load, not speed.
    std::size_t threads = 16;
    // Prints waiting for a thread; one more is refused with too_many_prints_text().
    std::size_t waiting = 256;
};

// "Too many prints waiting ({N}); try again later", N being PrintPoolLimits::waiting.
std::string too_many_prints_text(std::size_t waiting);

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
    // Quick commands that run as tasks go to `quick`; prints to the table's own print pool, which
    // the table's destruction waits for.
    CommandTable(CommandServices services, AsyncRuntime& quick, PrintPoolLimits print_limits = {});

    // Recognised names are answered (now, or later by their task) and true is returned; for any
    // other name the call is left untouched and false is returned.
    bool handle(CommandCall& call);
    // handle() as the dispatcher's handler; the table must outlive the handler.
    CommandHandler handler() {
        return [this](CommandCall& call) { return handle(call); };
    }

private:
    CommandServices services_;
    AsyncRuntime& quick_;
    AsyncRuntime prints_;
};

// The greeting `greet` answers with.
std::string greeting_for(const std::string& name);

}  // namespace corvanta
