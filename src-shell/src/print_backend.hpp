// The print system behind the commands: one interface through which the command table lists the
// printers and prints one request. Windows prints through PowerShell (print_backend_win.cpp), Linux
// through CUPS (print_backend_cups.cpp); tests use a fake with a switch for each failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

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

class PrintBackend {
public:
    virtual ~PrintBackend() = default;

    // Every printer in the print system's order. The only error is
    // "Failed to enumerate printers: {reason}"; no printers is the empty list.
    virtual Result<std::vector<PrinterInfo>> list_printers() = 0;

    // Stages the document, checks the printer, prints, and follows the job until it has left the
    // queue: "Successfully printed to {printer}" or the error text. Blocks its thread until then.
    // Progress lines go to `progress`.
    virtual Result<std::string> print(const PrintRequest& request, const ProgressSink& progress) = 0;

    // As print(), but the document's bytes reach the printer unchanged, in one job that holds the
    // copies. A print system without a raw route refuses with its reason.
    virtual Result<std::string> print_raw(const RawPrintRequest& request, const ProgressSink& progress);
};

}  // namespace corvanta
