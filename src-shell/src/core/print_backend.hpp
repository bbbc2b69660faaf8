// The print system behind the commands: the primitives the print workflow (print_requests.cpp) is
// built from. A print system lists its printers, describes one, stages a document as a local file
// and submits a staged document to a printer it has checked, following the job until it has left
// the queue; the workflow alone decides the order of these steps and the texts of refusals.
// Windows prints through PowerShell (powershell_print_backend.cpp), Linux through CUPS
// (cups/print_backend_cups.cpp); tests use a fake with a switch for each failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_options.hpp"
#include "core/result.hpp"

namespace corvanta {

// The four states a page is told about. The page sees the word, never the number.
enum class PrinterStatus { Ready, Printing, WarmingUp, Offline };

// "Ready", "Printing", "Warming Up", "Offline".
std::string_view status_word(PrinterStatus status);

struct PrinterInfo {
    std::string name;
    std::string status;  // status_word() of the printer's PrinterStatus
    bool is_default = false;

    bool operator==(const PrinterInfo&) const = default;
};

struct PrintRequest {
    std::string document;  // a local path or a web address
    std::string printer;
    std::uint32_t copies = 1;  // 0 and 1 both print once
    PrintOptions options{};    // none: the printer's defaults, exactly as without options
};

// A document sent to the printer as it is: receipt and label printers (ESC/POS, ZPL, EPL) take
// their own command language, which no driver or filter may touch.
struct RawPrintRequest {
    std::string document;  // a local path or a web address
    std::string printer;
    std::uint32_t copies = 1;  // 0 and 1 both print once
    std::string title;         // the job's name in the queue
};

// The queue name of a raw job whose caller gave none.
inline constexpr std::string_view kDefaultRawTitle = "Corvanta raw job";

// A receipt is a few KiB and a label run a few MiB; anything far larger is not meant for a raw
// printer, which would print it as garbage for minutes.
inline constexpr std::uint64_t kMaxRawBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kRawTooLargeText = "Raw data is larger than 64 MiB";

// Receives one progress line, without its line break.
using ProgressSink = std::function<void(std::string_view line)>;

// Writes `line` and a line break to standard output in one write under a process-wide lock and
// flushes, so the lines of prints running at once never interleave. The product's ProgressSink.
void write_progress_line(std::string_view line);

// Windows' own copies field stops at 32767, and no store prints more than a few hundred copies of
// a receipt; a stray 4294967295 must not tie a printer up for days.
inline constexpr std::uint32_t kMaxCopies = 999;

// "Copy count {n} is above the limit of 999" for a count above the limit. Every print system
// refuses such a request before it stages or prints anything.
Result<void> check_copy_count(std::uint32_t copies);

// A document reference is a web address when its first four bytes are "http" (lower case); every
// other reference is a local path. Nothing else is looked at.
bool is_web_address(std::string_view document);

// A print request's document as a local file.
struct StagedDocument {
    std::string path;         // the local file the print routes print
    bool downloaded = false;  // a staging file, deleted after a successful print
};

// A printer as the print workflow looks it up: the page's entry and, for an offline printer, what
// the print system said about it ("WorkOffline"), where it says anything.
struct ListedPrinter {
    PrinterInfo info;
    std::string offline_detail;
};

// What the workflow hands the print system once the document is staged and the printer checked.
struct Submission {
    enum class Kind {
        Document,  // a PDF, printed through the print system's routes with `options`
        Raw,       // bytes sent to the printer unchanged, in one job that holds the copies
    };
    Kind kind = Kind::Document;
    const StagedDocument& document;
    const std::string& printer;
    std::uint32_t copies = 1;    // at most kMaxCopies; 0 and 1 both print once
    const PrintOptions& options;  // empty for raw jobs
    std::string title;            // raw jobs: the job's name in the queue
    // The document's pages, where the print system could count them: then `options.pages` hold
    // only pages of the document, every range with its last page.
    std::optional<std::uint32_t> page_count;
};

class PrintBackend {
public:
    virtual ~PrintBackend() = default;

    // Every printer in the print system's order. The only error is
    // "Failed to enumerate printers: {reason}"; no printers is the empty list.
    virtual Result<std::vector<PrinterInfo>> list_printers() = 0;

    // The printers as the workflow looks a print's printer up; list_printers() without details
    // unless the print system knows more.
    virtual Result<std::vector<ListedPrinter>> printers_for_print();

    // What `printer` offers. The workflow has already found the printer in the list.
    virtual Result<PrinterCapabilities> printer_capabilities(const std::string& printer);

    // How many pages the staged document has: nullopt where this print system cannot count them,
    // an error (the reason alone) where it could but the document would not tell it. Asked only
    // when the options choose pages.
    virtual Result<std::optional<std::uint32_t>> page_count(const StagedDocument& document);

    // The document as a local file: a local path as it comes, a web address downloaded by the
    // print system's own means. Blocks its thread.
    virtual Result<StagedDocument> stage(const std::string& document, const ProgressSink& progress) = 0;

    // Prints the staged document and follows the job until it has left the queue. Blocks its
    // thread until then. A print system without a route for the submission refuses with its reason.
    virtual Result<void> submit(const Submission& submission, const ProgressSink& progress) = 0;
};

}  // namespace corvanta
