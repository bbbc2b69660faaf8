// The Windows spooler through winspool: one printer handle, one RAW document at a time.
#include "platform/spooler.hpp"

#include <algorithm>

#include "platform/os_error.hpp"
#include "platform/win_handle.hpp"

#include <winspool.h>

namespace corvanta::platform {
namespace {

using PrinterHandle = UniqueResource<HANDLE, ::ClosePrinter>;

// Keeps one printer handle in printer_. open_printer must come first, because every later call
// passes printer_.get() to winspool. Each failure is returned as the OS's error text.
class WindowsSpooler final : public Spooler {
public:
    Result<void> open_printer(const std::string& printer) override {
        std::wstring name = win::to_wide(printer);
        HANDLE handle = nullptr;
        if (!::OpenPrinterW(name.data(), &handle, nullptr)) return fail(last_os_error_text());
        printer_.reset(handle);
        return {};
    }

    Result<std::uint32_t> start_doc(const std::string& title) override {
        std::wstring name = win::to_wide(title);
        // This is a writable array because DOC_INFO_1W holds non-const pointers. It must stay
        // alive through the StartDocPrinterW call.
        wchar_t data_type[] = L"RAW";
        // "RAW": the spooler hands the bytes to the port monitor without the driver rendering them.
        DOC_INFO_1W info{name.data(), nullptr, data_type};
        // Level 1 matches the DOC_INFO_1W structure. A job ID of zero is how the spooler reports
        // failure.
        const DWORD job = ::StartDocPrinterW(printer_.get(), 1, reinterpret_cast<LPBYTE>(&info));
        if (job == 0) return fail(last_os_error_text());
        return static_cast<std::uint32_t>(job);
    }

    Result<void> start_page() override { return check(::StartPagePrinter(printer_.get())); }

    Result<std::uint32_t> write(std::string_view bytes) override {
        DWORD written = 0;
        // One call is capped at 1 GiB (1u << 30) so the size fits in a DWORD. A larger view then
        // reports fewer bytes written, and the rest is left for further calls.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WritePrinter(printer_.get(), const_cast<char*>(bytes.data()), size, &written)) {
            return fail(last_os_error_text());
        }
        return static_cast<std::uint32_t>(written);
    }

    Result<void> end_page() override { return check(::EndPagePrinter(printer_.get())); }
    Result<void> end_doc() override { return check(::EndDocPrinter(printer_.get())); }

    Result<void> cancel_job(std::uint32_t job_id) override {
        // Deletes the job by the ID that start_doc returned, through the same open printer handle.
        // Level 0 with no job data applies only the command.
        return check(::SetJobW(printer_.get(), job_id, 0, nullptr, JOB_CONTROL_DELETE));
    }

    Result<void> close_printer() override {
        // release() empties printer_ before the call, so a failing close leaves no handle behind
        // to be closed again.
        if (!::ClosePrinter(printer_.release())) return fail(last_os_error_text());
        return {};
    }

private:
    // Turns a winspool BOOL into a Result, carrying the OS's error text when it is zero.
    static Result<void> check(BOOL ok) {
        if (!ok) return fail(last_os_error_text());
        return {};
    }

    PrinterHandle printer_;
};

}  // namespace

std::unique_ptr<Spooler> system_spooler() { return std::make_unique<WindowsSpooler>(); }

}  // namespace corvanta::platform
