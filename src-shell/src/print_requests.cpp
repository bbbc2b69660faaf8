// The print commands' bodies, the same for every print system. print_pdf_bytes checks the whole base64 text before it creates
// anything, then decodes it in chunks straight into "sp_nup_{id}.pdf", so the document is never held
// twice in memory; the file is deleted whatever happens after it was created.
#include "print_requests.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/utf8_text.hpp"
#include "platform/filesystem.hpp"
#include "platform/temp_file.hpp"

namespace corvanta {
namespace {

// Deletes the decoded document when the call ends, however it ends. A file another program still
// holds open stays behind; that failure changes nothing about the answer.
class TemporaryDocument {
public:
    explicit TemporaryDocument(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryDocument(const TemporaryDocument&) = delete;
    TemporaryDocument& operator=(const TemporaryDocument&) = delete;
    ~TemporaryDocument() { (void)platform::remove_file(path_); }

private:
    std::filesystem::path path_;
};

constexpr std::size_t kDecodeChunk = 1 << 20;

// PDF readers accept the "%PDF-" header anywhere in the first 1024 bytes (some producers put a
// few bytes before it); anything else sent as PDF bytes is not one, and a print route would print
// it as text or refuse it after the agent had already said it was on its way.
bool starts_as_pdf(std::string_view validated_base64) {
    constexpr std::size_t kHeaderWindow = 1024;
    // 1368 symbols are 1026 whole bytes; a validated text holds "=" only in its last group.
    const std::size_t symbols = std::min<std::size_t>(validated_base64.size(), (kHeaderWindow + 2) / 3 * 4);
    auto head = base64::decode(validated_base64.substr(0, symbols));
    if (!head) return false;
    return std::string_view(*head).substr(0, kHeaderWindow).find("%PDF-") != std::string_view::npos;
}

// A raw job's name as queues take it: IPP names hold at most 255 bytes and no control characters,
// and a queue given anything else names the job "Untitled" or refuses it. Control characters
// (C0, DEL, C1) are dropped and the rest cut at 255 bytes between two characters; nothing left
// is the default title.
std::string job_title(std::string_view title) {
    constexpr std::size_t kMaxTitleBytes = 255;
    std::string cleaned;
    for (std::size_t i = 0; i < title.size() && cleaned.size() <= kMaxTitleBytes; ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        cleaned.push_back(static_cast<char>(c));
    }
    cleaned.resize(utf8_prefix_length(cleaned, kMaxTitleBytes));
    return cleaned.empty() ? std::string(kDefaultRawTitle) : cleaned;
}

std::string not_found_text(const std::string& printer) { return "Printer '" + printer + "' not found on this system."; }

// Every step after the copy check, for documents and raw data alike.
Result<std::string> run_workflow(PrintBackend& backend, Submission::Kind kind, const std::string& document,
                                 const std::string& printer, std::uint32_t copies, const PrintOptions& options,
                                 const std::string& title, const ProgressSink& progress) {
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());

    auto staged_result = backend.stage(document, progress);
    if (!staged_result) return fail(staged_result.error());
    const platform::StagedDocumentGuard staged(std::move(*staged_result));  // discarded whatever happens

    // Pages mean the same on every print system: held to the document before anything prints, so a
    // range past its end prints the pages that exist and one that selects none prints nothing.
    PrintOptions checked = options;
    std::optional<std::uint32_t> page_count;
    if (!options.pages.empty()) {
        auto counted = backend.page_count(*staged);
        if (!counted) return fail("Invalid print option pages: the document's pages cannot be counted (" + counted.error() + ")");
        page_count = *counted;
        if (page_count) {
            auto within = pages_within(options.pages, *page_count);
            if (!within) return fail(within.error());
            checked.pages = std::move(*within);
        }
    }

    auto printers = backend.printers_for_print();
    if (!printers) return fail(printers.error());
    // Byte for byte: a name that differs in case or by a space is another printer.
    const auto listed = std::find_if(printers->begin(), printers->end(),
                                     [&](const ListedPrinter& entry) { return entry.info.name == printer; });
    if (listed == printers->end()) return fail(not_found_text(printer));
    if (listed->info.status == status_word(PrinterStatus::Offline)) {
        // What the print system said ("WorkOffline", "NotAvailable", ...) tells the tester where to look.
        if (listed->offline_detail.empty()) return fail("Printer '" + printer + "' is currently offline.");
        return fail("Printer '" + printer + "' is currently offline (" + listed->offline_detail + ").");
    }

    // Only what the printer itself must offer, or a custom size it may limit, is looked up; options
    // that are the document's business (orientation, scaling, pages) need no question to the print
    // system.
    if (options_checkable_by_capabilities(options)) {
        auto capabilities = backend.printer_capabilities(printer);
        // A custom size alone is left to a printer whose print system describes nothing.
        if (!capabilities && !options_need_capabilities(options)) capabilities = PrinterCapabilities{};
        if (!capabilities) return fail(capabilities.error());
        if (auto possible = check_print_options(options, *capabilities, printer); !possible) return fail(possible.error());
        // A paper named by the printer also carries its size, for routes that lay pages out
        // themselves, and the driver's number for it.
        if (checked.paper && !checked.paper->is_custom()) {
            for (const PaperSize& paper : capabilities->papers) {
                if (paper.name != checked.paper->name) continue;
                checked.paper->width_mm = paper.width_mm;
                checked.paper->height_mm = paper.height_mm;
                checked.paper->driver_number = paper.driver_number;
                break;
            }
        }
    }

    const Submission submission{kind, *staged, printer, copies, checked, title, page_count};
    if (auto submitted = backend.submit(submission, progress); !submitted) return fail(submitted.error());
    return "Successfully printed to " + printer;
}

}  // namespace

Result<std::string> print_request(PrintBackend& backend, const PrintRequest& request, const ProgressSink& progress) {
    return run_workflow(backend, Submission::Kind::Document, request.document, request.printer, request.copies,
                        request.options, {}, progress);
}

Result<std::string> print_raw_request(PrintBackend& backend, const RawPrintRequest& request, const ProgressSink& progress) {
    return run_workflow(backend, Submission::Kind::Raw, request.document, request.printer, request.copies, {},
                        job_title(request.title), progress);
}

Result<std::string> print_file(PrintBackend& backend, const std::string& file_path, const std::string& printer_name,
                               std::uint32_t copies, const PrintOptions& options, const ProgressSink& progress) {
    return print_request(backend, {file_path, printer_name, copies, options}, progress);
}

Result<PrinterCapabilities> get_printer_capabilities(PrintBackend& backend, const std::string& printer_name) {
    auto printers = backend.list_printers();
    if (!printers) return fail(printers.error());
    const bool listed = std::any_of(printers->begin(), printers->end(),
                                    [&](const PrinterInfo& info) { return info.name == printer_name; });
    if (!listed) return fail(not_found_text(printer_name));
    return backend.printer_capabilities(printer_name);
}

Result<std::string> print_pdf_bytes(PrintBackend& backend, std::string pdf_base64, const std::string& printer_name,
                                    std::uint32_t copies, const PrintOptions& options,
                                    const platform::TempFiles& temp_files, const ProgressSink& progress) {
    // Refused before anything is written, like every other fault of the request.
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    if (auto valid = base64::validate(pdf_base64); !valid) return fail("Base64 decode failed: " + valid.error());
    if (!starts_as_pdf(pdf_base64)) return fail("The document is not a PDF");

    auto named = temp_files.path(platform::kDecodedPrefix, ".pdf");
    if (!named) return fail("Failed to write temp PDF: " + named.error());
    const std::filesystem::path path = std::move(*named);

    auto file = platform::OutputFile::create(path);
    if (!file) return fail("Failed to write temp PDF: " + file.error());
    const TemporaryDocument cleanup(path);  // also removes what a failed write left behind
    {
        std::vector<char> buffer(kDecodeChunk);
        auto written = base64::decode_validated(pdf_base64, buffer, [&](std::string_view bytes) { return file->write(bytes); });
        if (!written) return fail("Failed to write temp PDF: " + written.error());
        if (auto closed = file->close(); !closed) return fail("Failed to write temp PDF: " + closed.error());
    }
    std::string().swap(pdf_base64);  // the text is not needed while the print runs

    return print_request(backend, {platform::path_to_text(path), printer_name, copies, options}, progress);
}

Result<std::string> print_raw(PrintBackend& backend, RawSource source, const std::string& printer_name,
                              std::uint32_t copies, const std::string& title, const platform::TempFiles& temp_files,
                              const ProgressSink& progress) {
    if (source.kind == RawSource::Kind::File) {
        return print_raw_request(backend, {std::move(source.text), printer_name, copies, title}, progress);
    }
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    auto size = base64::validate(source.text);
    if (!size) return fail("Base64 decode failed: " + size.error());
    if (*size > kMaxRawBytes) return fail(std::string(kRawTooLargeText));
    // Said here: the print system would name the temporary file, which the caller never saw.
    if (*size == 0) return fail(std::string("Raw data is empty"));

    auto named = temp_files.path(platform::kRawDataPrefix, ".bin");
    if (!named) return fail("Failed to write temp raw data: " + named.error());
    const std::filesystem::path path = std::move(*named);
    auto file = platform::OutputFile::create(path);
    if (!file) return fail("Failed to write temp raw data: " + file.error());
    const TemporaryDocument cleanup(path);
    {
        std::vector<char> buffer(kDecodeChunk);
        auto written = base64::decode_validated(source.text, buffer, [&](std::string_view bytes) { return file->write(bytes); });
        if (!written) return fail("Failed to write temp raw data: " + written.error());
        if (auto closed = file->close(); !closed) return fail("Failed to write temp raw data: " + closed.error());
    }
    std::string().swap(source.text);
    return print_raw_request(backend, {platform::path_to_text(path), printer_name, copies, title}, progress);
}

nlohmann::ordered_json printers_to_json(const std::vector<PrinterInfo>& printers) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& printer : printers) {
        nlohmann::ordered_json entry;
        entry["name"] = printer.name;
        entry["status"] = printer.status;
        entry["is_default"] = printer.is_default;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace corvanta
