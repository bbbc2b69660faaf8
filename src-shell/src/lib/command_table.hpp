// The six native commands pages may call: exact name matching, argument decoding, and where each
// runs (quick commands inline, print commands as tasks on the async run time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "async_runtime.hpp"
#include "command_call.hpp"
#include "powershell_runner.hpp"
#include "printer_enumeration.hpp"
#include "result.hpp"

namespace corvanta {

// What the table calls; tests replace any of these.
struct CommandServices {
    std::function<Result<std::vector<PrinterInfo>>()> enumerate_printers;
    std::function<Result<std::string>(const std::string& file_path, const std::string& printer_name,
                                      std::uint32_t copies)>
        print_file;
    std::function<Result<std::string>(std::string pdf_base64, const std::string& printer_name,
                                      std::uint32_t copies)>
        print_pdf_bytes;

    // The production services: real PowerShell, the real print pipeline.
    static CommandServices production();
};

class CommandTable {
public:
    CommandTable(CommandServices services, AsyncRuntime& runtime);

    // Recognised names are answered (now, or later by their task) and true is returned; for any
    // other name the call is left untouched and false is returned.
    bool handle(CommandCall& call);

    static bool is_command(std::string_view name);

private:
    CommandServices services_;
    AsyncRuntime& runtime_;
};

// The argument error text: "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Argument decoding, exposed for tests. The error is the complete argument error text.
Result<std::string> decode_text_arg(const Payload& payload, std::string_view command, std::string_view key);
Result<std::uint32_t> decode_count_arg(const Payload& payload, std::string_view command, std::string_view key);

// The greeting `greet` answers with.
std::string greeting_for(const std::string& name);

}  // namespace corvanta
