// The print workflow and the bodies of the print commands on top of any print system: a document
// by path or web address, a PDF sent as base64 text, raw printer data by either way, a printer's
// capabilities; and the page's JSON form of the printer list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/print_backend.hpp"
#include "core/result.hpp"
#include "platform/temp_file.hpp"

namespace corvanta {

// The print workflow, the same for every print system: the copy limit → stage the document →
// list the printers → refuse an unknown printer ("Printer '{printer}' not found on this system.")
// and an offline one ("Printer '{printer}' is currently offline." or "... offline ({detail}).") →
// check the options against the printer's capabilities → submit and follow the job → discard the
// staged document, whatever happened. "Successfully printed to {printer}" or the first error.
Result<std::string> print_request(PrintBackend& backend, const PrintRequest& request, const ProgressSink& progress);
// The same for raw data: no options, the raw submission. The title loses its control characters
// and is cut at 255 bytes between two characters; one left empty is "Corvanta raw job".
Result<std::string> print_raw_request(PrintBackend& backend, const RawPrintRequest& request, const ProgressSink& progress);

// Prints `file_path` (a local path or a web address) on `printer_name` through the workflow.
Result<std::string> print_file(PrintBackend& backend, const std::string& file_path, const std::string& printer_name,
                               std::uint32_t copies, const PrintOptions& options, const ProgressSink& progress);

// Decodes `pdf_base64` into a temporary "sp_nup_{id}.pdf", prints it and deletes it. Bytes without
// "%PDF-" in their first 1024 are refused before anything is written: "The document is not a PDF".
Result<std::string> print_pdf_bytes(PrintBackend& backend, std::string pdf_base64, const std::string& printer_name,
                                    std::uint32_t copies, const PrintOptions& options,
                                    const platform::TempFiles& temp_files, const ProgressSink& progress);

// What `printer_name` offers; "Printer '{printer}' not found on this system." for a printer the
// print system does not list.
Result<PrinterCapabilities> get_printer_capabilities(PrintBackend& backend, const std::string& printer_name);

// Where a raw print's bytes come from: base64 text sent with the call, or a local path or web
// address.
struct RawSource {
    enum class Kind { Base64, File } kind = Kind::File;
    std::string text;  // the base64 text or the document reference
};

// Prints the bytes unchanged on `printer_name`. Base64 text is checked and decoded into a temporary
// "sp_raw_{id}.bin" that is deleted afterwards; a document reference is handed to the print system,
// which stages it as for print_file. The title as print_raw_request makes it.
Result<std::string> print_raw(PrintBackend& backend, RawSource source, const std::string& printer_name,
                              std::uint32_t copies, const std::string& title, const platform::TempFiles& temp_files,
                              const ProgressSink& progress);

// The page's JSON form: objects with `name`, `status`, `is_default`, in that order.
nlohmann::ordered_json printers_to_json(const std::vector<PrinterInfo>& printers);

}  // namespace corvanta
