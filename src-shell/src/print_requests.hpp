// The bodies of the two print commands: a document by path or web address, or a PDF as base64.
#pragma once

#include <cstdint>
#include <string>

#include "print_environment.hpp"
#include "result.hpp"

namespace corvanta {

// Prints `file_path` (a local path or a web address) on `printer_name`; the print chain's text.
Result<std::string> print_file(const std::string& file_path, const std::string& printer_name,
                               std::uint32_t copies);

// Decodes `pdf_base64` into a temporary "sp_nup_{id}.pdf", prints it and deletes it.
Result<std::string> print_pdf_bytes(std::string pdf_base64, const std::string& printer_name,
                                    std::uint32_t copies);

// The same with the outside world given, for tests.
Result<std::string> print_file(const std::string& file_path, const std::string& printer_name,
                               std::uint32_t copies, const PrintEnvironment& environment);
Result<std::string> print_pdf_bytes(std::string pdf_base64, const std::string& printer_name,
                                    std::uint32_t copies, const PrintEnvironment& environment);

}  // namespace corvanta
