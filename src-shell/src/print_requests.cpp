// The print commands' bodies, the same for every print system. print_pdf_bytes checks the whole base64 text before it creates
// anything, then decodes it in chunks straight into "sp_nup_{id}.pdf", so the document is never held
// twice in memory; the file is deleted whatever happens after it was created.
#include "print_requests.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base64.hpp"
#include "platform/filesystem.hpp"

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

}  // namespace

Result<std::string> print_file(PrintBackend& backend, const std::string& file_path, const std::string& printer_name,
                               std::uint32_t copies, const ProgressSink& progress) {
    return backend.print({file_path, printer_name, copies}, progress);
}

Result<std::string> print_pdf_bytes(PrintBackend& backend, std::string pdf_base64, const std::string& printer_name,
                                    std::uint32_t copies, const platform::TempFiles& temp_files,
                                    const ProgressSink& progress) {
    // Refused before anything is written, like every other fault of the request.
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    if (auto valid = base64::validate(pdf_base64); !valid) return fail("Base64 decode failed: " + valid.error());
    if (!starts_as_pdf(pdf_base64)) return fail("The document is not a PDF");

    auto named = temp_files.path("sp_nup_", ".pdf");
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

    return backend.print({platform::path_to_text(path), printer_name, copies}, progress);
}

Result<std::string> print_raw(PrintBackend& backend, RawSource source, const std::string& printer_name,
                              std::uint32_t copies, const std::string& title, const platform::TempFiles& temp_files,
                              const ProgressSink& progress) {
    const std::string job_title = title.empty() ? std::string(kDefaultRawTitle) : title;
    if (source.kind == RawSource::Kind::File) {
        return backend.print_raw({std::move(source.text), printer_name, copies, job_title}, progress);
    }
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    auto size = base64::validate(source.text);
    if (!size) return fail("Base64 decode failed: " + size.error());
    if (*size > kMaxRawBytes) return fail(std::string(kRawTooLargeText));
    // Said here: the print system would name the temporary file, which the caller never saw.
    if (*size == 0) return fail(std::string("Raw data is empty"));

    auto named = temp_files.path("sp_raw_", ".bin");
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
    return backend.print_raw({platform::path_to_text(path), printer_name, copies, job_title}, progress);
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
