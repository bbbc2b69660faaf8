#include "printer_enumeration.hpp"

#include <nlohmann/json.hpp>

#include "core/utf8_text.hpp"
#include "platform/process.hpp"

namespace corvanta {
namespace {

// PrinterStatus as a signed 64-bit integer; fractions, exponents, out-of-range numbers and
// anything that is not a number read as 0 ("Ready").
std::int64_t status_code(const nlohmann::json& entry) {
    auto it = entry.find("PrinterStatus");
    if (it == entry.end()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    return 0;
}

// Get-Printer's PrinterStatus is the MSFT_Printer enumeration (not Win32_Printer's older list,
// where 4 is Printing and 5 Warmup): 4 is PaperJam and 5 PaperOut there.
constexpr std::string_view kStatusNames[] = {
    "Normal",      "Paused",         "Error",         "PendingDeletion", "PaperJam",         "PaperOut",
    "ManualFeed",  "PaperProblem",   "Offline",       "IOActive",        "Busy",             "Printing",
    "OutputBinFull", "NotAvailable", "Waiting",       "Processing",      "Initialization",   "WarmingUp",
    "TonerLow",    "NoToner",        "PagePunt",      "UserIntervention", "OutOfMemory",     "DoorOpen",
    "ServerUnknown", "PowerSave",
};

// The MSFT_Printer value of a PrinterStatus member: a number as it stands, a string (as a newer
// PowerShell may write an enum) by its name; -1 for anything else.
std::int64_t msft_status(const nlohmann::json& entry) {
    auto it = entry.find("PrinterStatus");
    if (it == entry.end()) return -1;
    if (it->is_string()) {
        const auto text = it->get<std::string>();
        for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
            if (kStatusNames[i] == text) return static_cast<std::int64_t>(i);
        }
        return -1;
    }
    return it->is_number_integer() ? status_code(entry) : -1;
}

std::string status_name(std::int64_t code) {
    if (code < 0 || code >= static_cast<std::int64_t>(std::size(kStatusNames))) return {};
    return std::string(kStatusNames[code]);
}

PrinterStatus printer_status(bool offline, std::int64_t code) {
    if (offline) return PrinterStatus::Offline;
    switch (code) {
        case 8: case 13: case 24: return PrinterStatus::Offline;            // Offline, NotAvailable, ServerUnknown
        case 9: case 10: case 11: case 15: return PrinterStatus::Printing;  // IOActive, Busy, Printing, Processing
        case 16: case 17: return PrinterStatus::WarmingUp;                  // Initialization, WarmingUp
        default: return PrinterStatus::Ready;
    }
}

}  // namespace

std::vector<PrinterState> parse_printer_states(std::string_view stdout_bytes) {
    std::vector<PrinterState> printers;
    if (stdout_bytes.empty()) return printers;
    const std::string text = powershell_text(stdout_bytes);
    // The parser accepts exactly one value with JSON white space around it; a warning line before
    // the JSON or text after it fails the parse, and that reads as no printers.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return printers;
    // ConvertTo-Json prints one printer as a bare object, several as an array.
    const auto read = [&](const nlohmann::json& entry) {
        if (!entry.is_object()) return;
        auto name = entry.find("Name");
        if (name == entry.end() || !name->is_string()) return;
        auto offline = entry.find("WorkOffline");
        const bool is_offline = offline != entry.end() && offline->is_boolean() && offline->get<bool>();
        const std::int64_t code = msft_status(entry);
        PrinterState& state = printers.emplace_back();
        state.info.name = name->get<std::string>();
        state.info.status = status_word(printer_status(is_offline, code));
        state.condition = is_offline ? "WorkOffline" : status_name(code);
    };
    if (value.is_array()) {
        for (const auto& entry : value) read(entry);
    } else {
        read(value);
    }
    return printers;
}

std::vector<PrinterInfo> parse_printer_list(std::string_view stdout_bytes) {
    std::vector<PrinterInfo> printers;
    for (auto& state : parse_printer_states(stdout_bytes)) printers.push_back(std::move(state.info));
    return printers;
}

Result<std::vector<PrinterState>> enumerate_printer_states(const PowerShellRunner& runner) {
    auto run = runner(std::string(kListPrintersCommand), {kListingLimit});
    if (!run) return fail("Failed to enumerate printers: " + run.error());
    if (run->stopped) return fail("Failed to enumerate printers: " + *run->stopped);
    // With the spooler stopped Get-Printer prints nothing and exits non-zero, its reason on
    // standard error; read as output alone that would be "no printers".
    if (run->exit_code != 0 && is_blank(powershell_text(run->stdout_bytes))) {
        auto reason = first_line(powershell_text(run->stderr_bytes));
        if (reason.empty()) reason = platform::exit_status_text(run->exit_code);
        return fail("Failed to enumerate printers: " + reason);
    }
    // Otherwise the exit code and standard error are not consulted: the output decides.
    return parse_printer_states(run->stdout_bytes);
}

Result<std::vector<PrinterInfo>> enumerate_printers(const PowerShellRunner& runner) {
    auto states = enumerate_printer_states(runner);
    if (!states) return fail(states.error());
    std::vector<PrinterInfo> printers;
    for (auto& state : *states) printers.push_back(std::move(state.info));
    return printers;
}

Result<std::vector<PrinterInfo>> enumerate_printers() { return enumerate_printers(default_powershell_runner()); }

}  // namespace corvanta
