// The page count of a PDF, read with qpdf: the page tree as the document's own cross-reference
// data describes it (object streams, cross-reference streams and encryption included), repaired
// where qpdf can repair a damaged file, as a PDF reader would.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace corvanta {

// The number of pages of the PDF at `path`; the error is the reason alone.
Result<std::uint32_t> pdf_page_count(const std::string& path);

}  // namespace corvanta
