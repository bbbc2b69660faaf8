// The print system's shared words and rules: the status words the page sees, the copy limit and
// the progress output.
#include "core/print_backend.hpp"

#include <cstdio>
#include <mutex>

namespace corvanta {

std::string_view status_word(PrinterStatus status) {
    switch (status) {
        case PrinterStatus::Offline: return "Offline";
        case PrinterStatus::WarmingUp: return "Warming Up";
        case PrinterStatus::Printing: return "Printing";
        case PrinterStatus::Ready: break;
    }
    return "Ready";
}

Result<void> check_copy_count(std::uint32_t copies) {
    if (copies > kMaxCopies) {
        return fail("Copy count " + std::to_string(copies) + " is above the limit of " + std::to_string(kMaxCopies));
    }
    return {};
}

void write_progress_line(std::string_view line) {
    static std::mutex mutex;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    const std::lock_guard lock(mutex);
    // A GUI process may have no standard output at all; a failed write is of no consequence.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Result<std::vector<ListedPrinter>> PrintBackend::printers_for_print() {
    auto printers = list_printers();
    if (!printers) return fail(printers.error());
    std::vector<ListedPrinter> listed;
    listed.reserve(printers->size());
    for (auto& printer : *printers) listed.push_back({std::move(printer), {}});
    return listed;
}

Result<PrinterCapabilities> PrintBackend::printer_capabilities(const std::string&) {
    return fail(std::string("Printer capabilities are not available on this print system"));
}

Result<std::optional<std::uint32_t>> PrintBackend::page_count(const StagedDocument&) { return std::nullopt; }

bool is_web_address(std::string_view document) { return document.starts_with("http"); }

}  // namespace corvanta
