// A print system for tests of what sits on top of PrintBackend: printers added one by one, a switch
// for each failure the callers must survive, and a record of every print it was asked for.
#pragma once

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/print_backend.hpp"

namespace corvanta::testing {

class FakePrintBackend : public PrintBackend {
public:
    struct Printed {
        PrintRequest request;
        // The document's bytes at print time when it was a readable local file (print_pdf_bytes
        // deletes its temporary file afterwards), else nothing.
        std::optional<std::string> document_bytes;
    };

    // Printers are listed in the order they were added.
    void add_valid_printer(std::string name, PrinterStatus status = PrinterStatus::Ready, bool is_default = false) {
        const std::lock_guard lock(mutex_);
        printers_.push_back({std::move(name), std::string(status_word(status)), is_default});
    }
    void clear_printers() {
        const std::lock_guard lock(mutex_);
        printers_.clear();
        enumeration_error_.reset();
    }
    // list_printers() fails with exactly `text` until clear_printers().
    void fail_enumeration(std::string text) {
        const std::lock_guard lock(mutex_);
        enumeration_error_ = std::move(text);
    }
    // Prints to `printer` fail with exactly `text` once the print system is asked to print; the
    // printer must have been added, like every printer a print reaches.
    void add_failing_printer(std::string printer, std::string text) {
        const std::lock_guard lock(mutex_);
        print_errors_[std::move(printer)] = std::move(text);
    }
    // submit() throws, as a print system with a fault of its own might.
    void throw_on_print() { throw_on_print_ = true; }

    std::vector<Printed> printed() const {
        const std::lock_guard lock(mutex_);
        return printed_;
    }
    struct RawPrinted {
        RawPrintRequest request;
        std::optional<std::string> document_bytes;  // as for Printed
    };
    std::vector<RawPrinted> raw_printed() const {
        const std::lock_guard lock(mutex_);
        return raw_printed_;
    }
    int enumerations() const { return enumerations_; }

    Result<std::vector<PrinterInfo>> list_printers() override {
        ++enumerations_;
        const std::lock_guard lock(mutex_);
        if (enumeration_error_) return fail(*enumeration_error_);
        return printers_;
    }

    // Documents are staged as they come: the fake never downloads.
    Result<StagedDocument> stage(const std::string& document, const ProgressSink&) override {
        return StagedDocument{document, false};
    }

    Result<PrinterCapabilities> printer_capabilities(const std::string& printer) override {
        const std::lock_guard lock(mutex_);
        if (auto found = capabilities_.find(printer); found != capabilities_.end()) return found->second;
        return fail("Printer capabilities are not available on this print system");
    }
    void set_capabilities(std::string printer, PrinterCapabilities capabilities) {
        const std::lock_guard lock(mutex_);
        capabilities_[std::move(printer)] = std::move(capabilities);
    }

    Result<void> submit(const Submission& submission, const ProgressSink&) override {
        if (throw_on_print_) throw std::runtime_error("the fake print system failed");
        std::optional<std::string> bytes;
        if (std::ifstream file(submission.document.path, std::ios::binary); file) {
            std::ostringstream content;
            content << file.rdbuf();
            bytes = content.str();
        }
        const std::lock_guard lock(mutex_);
        if (submission.kind == Submission::Kind::Raw) {
            raw_printed_.push_back(
                {RawPrintRequest{submission.document.path, submission.printer, submission.copies, submission.title},
                 std::move(bytes)});
        } else {
            printed_.push_back(
                {PrintRequest{submission.document.path, submission.printer, submission.copies, submission.options},
                 std::move(bytes)});
        }
        if (auto error = print_errors_.find(submission.printer); error != print_errors_.end()) return fail(error->second);
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<RawPrinted> raw_printed_;
    std::vector<PrinterInfo> printers_;
    std::optional<std::string> enumeration_error_;
    std::map<std::string, std::string> print_errors_;
    std::map<std::string, PrinterCapabilities> capabilities_;
    std::vector<Printed> printed_;
    std::atomic<bool> throw_on_print_{false};
    std::atomic<int> enumerations_{0};
};

}  // namespace corvanta::testing
