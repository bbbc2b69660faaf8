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

#include "print_backend.hpp"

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
    // Prints to `printer` fail with exactly `text`; prints to any other printer succeed, whether
    // it was added or not.
    void add_failing_printer(std::string printer, std::string text) {
        const std::lock_guard lock(mutex_);
        print_errors_[std::move(printer)] = std::move(text);
    }
    // print() throws, as a print system with a fault of its own might.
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

    Result<std::string> print(const PrintRequest& request, const ProgressSink&) override {
        if (throw_on_print_) throw std::runtime_error("the fake print system failed");
        std::optional<std::string> bytes;
        if (std::ifstream file(request.document, std::ios::binary); file) {
            std::ostringstream content;
            content << file.rdbuf();
            bytes = content.str();
        }
        const std::lock_guard lock(mutex_);
        printed_.push_back({request, std::move(bytes)});
        if (auto error = print_errors_.find(request.printer); error != print_errors_.end()) return fail(error->second);
        return "Successfully printed to " + request.printer;
    }

    Result<std::string> print_raw(const RawPrintRequest& request, const ProgressSink&) override {
        std::optional<std::string> bytes;
        if (std::ifstream file(request.document, std::ios::binary); file) {
            std::ostringstream content;
            content << file.rdbuf();
            bytes = content.str();
        }
        const std::lock_guard lock(mutex_);
        raw_printed_.push_back({request, std::move(bytes)});
        if (auto error = print_errors_.find(request.printer); error != print_errors_.end()) return fail(error->second);
        return "Successfully printed to " + request.printer;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RawPrinted> raw_printed_;
    std::vector<PrinterInfo> printers_;
    std::optional<std::string> enumeration_error_;
    std::map<std::string, std::string> print_errors_;
    std::vector<Printed> printed_;
    std::atomic<bool> throw_on_print_{false};
    std::atomic<int> enumerations_{0};
};

}  // namespace corvanta::testing
