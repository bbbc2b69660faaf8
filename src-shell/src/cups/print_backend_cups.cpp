// The CUPS print system through libcups. Every call uses the calling thread's default connection
// (CUPS_HTTP_DEFAULT), which libcups opens to cupsServer() and reopens when the server changes or
// the connection drops; prints run on worker threads, and libcups keeps that state per thread, so
// each listing and print closes its thread's connection when it ends.
#include "cups/print_backend_cups.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/temp_file.hpp"
#include "platform/unique_resource.hpp"

namespace corvanta {
namespace {

// The copy count as the CUPS "copies" option: "1" for 0 and 1, the count in decimal up to the
// agent's copy limit, else the copy-limit error.
Result<std::string> cups_copies_option(std::uint32_t copies) {
    if (auto allowed = check_copy_count(copies); !allowed) return fail(allowed.error());
    return std::to_string(copies == 0 ? 1 : copies);
}

struct DestsOwner {
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~DestsOwner() { cupsFreeDests(count, dests); }
};

struct IppDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

std::string_view option(const cups_dest_t& dest, const char* name) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value ? value : "";
}

// "offline-report" → "offline": a reason keyword without its severity suffix.
std::string_view reason_keyword(std::string_view reason) {
    for (std::string_view suffix : {"-report", "-warning", "-error"}) {
        if (reason.ends_with(suffix)) return reason.substr(0, reason.size() - suffix.size());
    }
    return reason;
}

bool has_reason(std::string_view reasons, std::string_view keyword) {
    while (!reasons.empty()) {
        const auto comma = reasons.find(',');
        if (reason_keyword(reasons.substr(0, comma)) == keyword) return true;
        if (comma == std::string_view::npos) break;
        reasons.remove_prefix(comma + 1);
    }
    return false;
}

// CUPS's message for the last failed request. When the scheduler cannot be reached at all, libcups
// leaves whatever errno held after its connection attempts ("Bad file descriptor" for a missing
// socket), so that case names the server the agent tried instead.
std::string last_cups_error() {
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        return std::string("cannot reach the CUPS server at ") + cupsServer() + " (" + cupsLastErrorString() + ")";
    }
    return cupsLastErrorString();
}

Result<std::vector<PrinterInfo>> list_cups_printers() {
    DestsOwner owner;
    owner.count = cupsGetDests2(CUPS_HTTP_DEFAULT, &owner.dests);
    // An empty server answers CUPS-Get-Printers with not-found; cupsGetDests2 then lists nothing
    // and leaves that status behind, which is the empty list and no error.
    const ipp_status_t status = cupsLastError();
    if (owner.count == 0 && status >= IPP_STATUS_REDIRECTION_OTHER_SITE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        return fail("Failed to enumerate printers: " + last_cups_error());
    }
    std::vector<PrinterInfo> printers;
    for (int i = 0; i < owner.count; ++i) {
        const cups_dest_t& dest = owner.dests[i];
        // Instances ("name/instance") are option sets from the user's lpoptions, not queues.
        if (dest.instance != nullptr) continue;
        const std::string_view state = option(dest, "printer-state");
        const PrinterStatus status_value = cups_printer_status(state.empty() ? IPP_PSTATE_IDLE : state[0] - '0',
                                                               option(dest, "printer-is-accepting-jobs") != "false",
                                                               option(dest, "printer-state-reasons"));
        printers.push_back({dest.name, std::string(status_word(status_value)), dest.is_default != 0});
    }
    return printers;
}

struct JobState {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string text;  // "aborted (aborted-by-system): {job-printer-state-message}"
};

// The job's state, nothing when it is no longer known to the server (its history was purged, so it
// has left the queue), or the error of the request.
Result<std::optional<JobState>> read_job_state(int job_id) {
    IppMessage request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);

    // cupsDoRequest takes the request and frees it.
    IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), "/jobs/"));
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (!response || status >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(last_cups_error());

    JobState job;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (state == nullptr) return fail("the server did not report the job's state");
    job.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    job.text = ippEnumString("job-state", job.state);
    std::string reasons;
    if (ipp_attribute_t* list = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(list); ++i) {
            const std::string_view reason = ippGetString(list, i, nullptr);
            if (reason == "none") continue;
            reasons += (reasons.empty() ? "" : ", ") + std::string(reason);
        }
    }
    if (!reasons.empty()) job.text += " (" + reasons + ")";
    if (ipp_attribute_t* message = ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT)) {
        const char* text = ippGetString(message, 0, nullptr);
        if (text != nullptr && *text != '\0') job.text += std::string(": ") + text;
    }
    return job;
}

constexpr int no_descriptor() { return -1; }
using Fd = platform::UniqueResource<int, ::close, no_descriptor>;

// libcups keeps one connection per thread (CUPS_HTTP_DEFAULT) and closes it only when the thread
// ends; the agent's worker threads live on, so after a burst of prints every worker held an idle
// connection and the scheduler ran out of clients. Resetting the thread's server to the default
// closes that connection; the next call opens a new one to the same server.
struct ThreadConnectionRelease {
    ThreadConnectionRelease() = default;
    ThreadConnectionRelease(const ThreadConnectionRelease&) = delete;
    ThreadConnectionRelease& operator=(const ThreadConnectionRelease&) = delete;
    ~ThreadConnectionRelease() { cupsSetServer(nullptr); }
};

// The document as an open file that is known to be a regular file with something in it. O_NONBLOCK
// keeps open() from waiting for a writer on a FIFO; fstat then refuses the FIFO, a device such as
// /dev/zero that never ends, and a directory.
Result<Fd> open_document(const std::string& path, bool raw) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail("Failed to submit print job: cannot open '" + path + "': " + platform::last_os_error_text());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail("Failed to submit print job: cannot open '" + path + "': " + platform::last_os_error_text());
    }
    if (!S_ISREG(info.st_mode)) return fail("The document is not a regular file: " + path);
    if (info.st_size == 0) return fail("The document is empty: " + path);
    if (raw && static_cast<std::uint64_t>(info.st_size) > kMaxRawBytes) return fail(std::string(kRawTooLargeText));
    return fd;
}

void cancel_job(const std::string& printer, int job_id) {
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job_id, 0);
}

// Creates the job and sends the file's bytes as they are on disk. cupsPrintFile2 is no use here: it
// reads through cupsFileOpen, which silently un-gzips, so a small gzip document became a job of
// a gigabyte. A job that fails after its creation is canceled.
Result<int> send_document(int fd, const std::string& printer, const std::string& title, const std::string& copies,
                          const char* format) {
    cups_option_t* options = nullptr;
    const int option_count = cupsAddOption("copies", copies.c_str(), 0, &options);
    const int job_id = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title.c_str(), option_count, options);
    cupsFreeOptions(option_count, options);
    if (job_id == 0) return fail("Failed to submit print job: " + last_cups_error());

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job_id, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
        const std::string error = "Failed to submit print job: " + last_cups_error();
        cancel_job(printer, job_id);
        return fail(error);
    }
    std::vector<char> buffer(64 * 1024);
    std::string error;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "Failed to submit print job: cannot read the document: " + platform::last_os_error_text();
            break;
        }
        if (got == 0) break;
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer.data(), static_cast<std::size_t>(got)) != HTTP_STATUS_CONTINUE) {
            error = "Failed to submit print job: " + last_cups_error();
            break;
        }
    }
    // Also after a failed read: the request must end before the connection can carry the cancel.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());
    if (error.empty() && finished >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        error = "Failed to submit print job: " + last_cups_error();
    }
    if (!error.empty()) {
        cancel_job(printer, job_id);
        return fail(error);
    }
    return job_id;
}

constexpr std::chrono::milliseconds kFirstPoll{10};

class CupsPrintBackend final : public PrintBackend {
public:
    explicit CupsPrintBackend(CupsSettings settings) : settings_(std::move(settings)) {
        if (settings_.clock == nullptr) settings_.clock = &system_clock();
        if (!settings_.temp_directory) settings_.temp_directory = platform::temp_directory;
        if (!settings_.new_id) settings_.new_id = platform::new_uuid_v4;
    }

    Result<std::vector<PrinterInfo>> list_printers() override {
        const ThreadConnectionRelease release;
        return list_cups_printers();
    }

    // Documents are PDFs, as for every route of the Windows print system. The format is stated, not
    // left to the scheduler: its auto-typing sees through gzip and then unpacks the document with
    // gziptoany on its way to the printer, so a small gzip file became a gigabyte job there too.
    // A document that is no PDF fails in the queue's PDF filter with the job's failure text.
    Result<std::string> print(const PrintRequest& request, const ProgressSink& progress) override {
        return submit({request.document, request.printer, request.copies, {}, CUPS_FORMAT_PDF, false}, progress);
    }

    // The raw format makes the scheduler pass the bytes to the backend without a filter, on a queue
    // with a driver as on a raw one.
    Result<std::string> print_raw(const RawPrintRequest& request, const ProgressSink& progress) override {
        const std::string title = request.title.empty() ? std::string(kDefaultRawTitle) : request.title;
        return submit({request.document, request.printer, request.copies, title, CUPS_FORMAT_RAW, true}, progress);
    }

private:
    struct Submission {
        const std::string& document;
        const std::string& printer;
        std::uint32_t copies;
        std::string title;   // empty: the staged file's name
        const char* format;  // the IPP document-format
        bool raw;
    };

    Result<std::string> submit(const Submission& job, const ProgressSink& progress) {
        auto copies = cups_copies_option(job.copies);
        if (!copies) return fail(copies.error());
        const std::string& printer = job.printer;
        const ThreadConnectionRelease release;

        auto staged = stage(job.document, progress);
        if (!staged) return fail(staged.error());

        auto printers = list_cups_printers();
        if (!printers) return fail(printers.error());
        const auto listed = std::find_if(printers->begin(), printers->end(),
                                         [&](const PrinterInfo& info) { return info.name == printer; });
        if (listed == printers->end()) return fail("Printer '" + printer + "' not found on this system.");
        if (listed->status == status_word(PrinterStatus::Offline)) {
            return fail("Printer '" + printer + "' is currently offline.");
        }

        // Everything about the document is checked before a job exists, so that a refused document
        // leaves no canceled job behind.
        auto document = open_document(staged->path, job.raw);
        if (!document) return fail(document.error());

        const std::string title = !job.title.empty()
                                      ? job.title
                                      : platform::path_to_text(platform::path_from_text(staged->path).filename());
        auto job_id = send_document(document->get(), printer, title, *copies, job.format);
        if (!job_id) return fail(job_id.error());
        progress("CUPS accepted print job ID: " + std::to_string(*job_id) + ". Monitoring status...");

        if (auto followed = follow(*job_id); !followed) return fail(followed.error());
        platform::discard_staged_document(*staged);
        return "Successfully printed to " + printer;
    }

    Result<StagedDocument> stage(const std::string& document, const ProgressSink& progress) {
        if (!is_web_address(document)) return StagedDocument{document, false};
        auto directory = settings_.temp_directory();
        if (!directory) return fail("Download failed: " + directory.error());
        auto id = settings_.new_id();
        if (!id) return fail("Download failed: " + id.error());
        const std::filesystem::path path = *directory / platform::path_from_text("sp_job_" + *id + ".pdf");
        if (auto downloaded = download_to_file(document, path, settings_.download); !downloaded) {
            progress(downloaded.error());
            return fail(downloaded.error());
        }
        return StagedDocument{platform::path_to_text(path), true};
    }

    // Follows the job from its acceptance: completed is success; aborted, canceled or stopped is
    // the failure text; pending, held or processing past the limit is the time-out, and the job
    // stays in the queue. A server that cannot be asked is asked again until the limit: a lost
    // answer is no proof that the job printed.
    Result<void> follow(int job_id) {
        Clock& clock = *settings_.clock;
        const auto start = clock.now();
        // Most jobs of a local queue end within a few tens of milliseconds of their acceptance:
        // ask again soon at first, then less often, up to the settings' interval.
        std::chrono::milliseconds interval = std::min(settings_.poll_interval, kFirstPoll);
        for (;;) {
            auto job = read_job_state(job_id);
            if (job && !*job) return {};
            if (job) {
                switch ((*job)->state) {
                    case IPP_JSTATE_COMPLETED: return {};
                    case IPP_JSTATE_ABORTED:
                    case IPP_JSTATE_CANCELED:
                    case IPP_JSTATE_STOPPED: return fail("Print job failed with status: " + (*job)->text);
                    default: break;
                }
            }
            if (clock.now() - start > settings_.job_limit) return fail("Timed out waiting for print job to complete");
            clock.sleep(interval);
            interval = std::min(interval * 2, settings_.poll_interval);
        }
    }

    CupsSettings settings_;
};

}  // namespace

PrinterStatus cups_printer_status(int printer_state, bool accepting_jobs, std::string_view state_reasons) {
    if (printer_state == IPP_PSTATE_STOPPED || !accepting_jobs || has_reason(state_reasons, "offline")) {
        return PrinterStatus::Offline;
    }
    if (printer_state == IPP_PSTATE_PROCESSING) return PrinterStatus::Printing;
    if (has_reason(state_reasons, "warming-up")) return PrinterStatus::WarmingUp;
    return PrinterStatus::Ready;
}

std::unique_ptr<PrintBackend> make_cups_print_backend(CupsSettings settings) {
    return std::make_unique<CupsPrintBackend>(std::move(settings));
}

}  // namespace corvanta
