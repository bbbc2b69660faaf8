#include "cups/pdf_page_count.hpp"

#include <exception>
#include <limits>

#include <qpdf/QPDF.hh>

namespace corvanta {

Result<std::uint32_t> pdf_page_count(const std::string& path) {
    try {
        QPDF pdf;
        // qpdf writes its warnings (about a repaired file, say) to standard error, where the
        // agent's caller would take them for its own.
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        const auto pages = pdf.getAllPages().size();
        if (pages > std::numeric_limits<std::uint32_t>::max()) return fail(std::string("too many pages"));
        return static_cast<std::uint32_t>(pages);
    } catch (const std::exception& error) {
        return fail(std::string(error.what()));
    }
}

}  // namespace corvanta
