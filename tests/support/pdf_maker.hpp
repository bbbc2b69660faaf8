// Well-formed PDFs made in memory for tests and benchmarks, with an exact cross-reference table so
// that strict readers (qpdf, PDF.js) take them as they are. Header-only: the benchmarks use it too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace corvanta::testing {

// `pages` empty A4 pages and, where `filler_bytes` is not 0, a stream of that many pseudo-random
// bytes beside them (a large document that still is one).
inline std::string pdf_with_pages(int pages, std::size_t filler_bytes = 0) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int page = 0; page < pages; ++page) kids += (page == 0 ? "" : " ") + std::to_string(page + 3) + " 0 R";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int page = 0; page < pages; ++page) objects.emplace_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    if (filler_bytes > 0) {
        std::string stream = "<< /Length " + std::to_string(filler_bytes) + " >>\nstream\n";
        std::mt19937 random(1);
        stream.reserve(stream.size() + filler_bytes + 16);
        for (std::size_t i = 0; i < filler_bytes; ++i) stream.push_back(static_cast<char>(random() & 0xff));
        objects.push_back(std::move(stream) + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (const std::size_t offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace corvanta::testing
