// The CUPS print system through libcups. Every listing and print opens its own connection to
// cupsServer() with a time limit on every wait, so that a scheduler that is stopped or wedged ends
// the call with a text instead of holding it for minutes; libcups keeps its error state per thread,
// and prints run on worker threads.
#include "cups/print_backend_cups.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/web_address.hpp"
#include "cups/pdf_page_count.hpp"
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

struct IppDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;
using Connection = platform::UniqueResource<http_t*, &httpClose>;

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

std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

constexpr int no_descriptor() { return -1; }

// libcups calls this when a request has waited `server_timeout` for the scheduler: give up.
int give_up(http_t*, void*) { return 0; }

// The scheduler could not be asked at all. The errno libcups leaves behind is often stale ("Bad
// file descriptor" for a missing socket, "Success" for one that never answers), so the reason is
// the connection's own error, and a silence is named as such.
std::string scheduler_unreachable(int error, std::chrono::milliseconds timeout) {
    std::string reason = (error == 0 || error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK)
                             ? "no answer within " + seconds_text(timeout) + " s"
                             : std::string(std::strerror(error));
    return std::string("the CUPS scheduler at ") + cupsServer() + " is not running or cannot be reached (" + reason + ")";
}

// libcups closes its socket before it returns a failed connection, so errno says "Bad file
// descriptor". For a domain socket the reason is asked again directly (missing, refused, denied).
int socket_error(const char* server) {
    if (server == nullptr || server[0] != '/') return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(server) >= sizeof address.sun_path) return ENAMETOOLONG;
    std::strncpy(address.sun_path, server, sizeof address.sun_path - 1);
    const platform::UniqueResource<int, &::close, &no_descriptor> probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return errno;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    return errno;
}

// A connection of our own to the scheduler libcups finds (CUPS_SERVER, client.conf, else the local
// one), on which every wait ends after `timeout`: a scheduler stopped by a signal or a debugger
// still accepts the connection and then never answers.
Result<Connection> connect_scheduler(std::chrono::milliseconds timeout) {
    errno = 0;
    Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 static_cast<int>(timeout.count()), nullptr));
    if (!http) return fail(scheduler_unreachable(errno == EBADF ? socket_error(cupsServer()) : errno, timeout));
    httpSetTimeout(http.get(), static_cast<double>(timeout.count()) / 1000.0, give_up, nullptr);
    return http;
}

// The scheduler's message for the last failed request; never "Success", which libcups reports
// when no request got as far as an answer.
std::string server_error_text() {
    const char* text = cupsLastErrorString();
    if (text == nullptr || *text == '\0' || std::string_view(text) == "Success" || cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE) {
        return std::string("the server refused the request (") + ippErrorString(cupsLastError()) + ")";
    }
    return text;
}

// Why a request on `http` got no answer: a scheduler that could not be reached or did not answer
// in time, else the scheduler's own message. errno must be cleared before the request.
std::string failed_request_text(http_t* http, std::chrono::milliseconds timeout) {
    const int error = httpError(http) != 0 ? httpError(http) : errno;
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || cupsLastError() == IPP_STATUS_ERROR_INTERNAL) {
        return scheduler_unreachable(error, timeout);
    }
    return server_error_text();
}

// Sends `request` on `http`; the response, or why there is none. A response with an error status
// is still a response: the caller reads its status.
Result<IppMessage> ask(http_t* http, IppMessage request, const char* resource, std::chrono::milliseconds timeout) {
    errno = 0;
    // cupsDoRequest takes the request and frees it.
    IppMessage response(cupsDoRequest(http, request.release(), resource));
    if (!response) return fail(failed_request_text(http, timeout));
    return response;
}

std::string joined_keywords(ipp_attribute_t* list) {
    std::string joined;
    for (int i = 0; i < ippGetCount(list); ++i) {
        const char* value = ippGetString(list, i, nullptr);
        if (value == nullptr || std::string_view(value) == "none") continue;
        joined += (joined.empty() ? "" : ",") + std::string(value);
    }
    return joined;
}

// One queue as the scheduler describes it.
struct QueueState {
    std::string name;
    int state = IPP_PSTATE_IDLE;
    bool accepting = true;
    std::string reasons;  // comma-separated keywords, "none" left out
    std::string message;  // printer-state-message
    bool is_default = false;
};

void read_queue_attribute(QueueState& queue, ipp_attribute_t* attribute) {
    const std::string_view name = ippGetName(attribute);
    if (name == "printer-name") {
        const char* value = ippGetString(attribute, 0, nullptr);
        queue.name = value != nullptr ? value : "";
    } else if (name == "printer-state") {
        queue.state = ippGetInteger(attribute, 0);
    } else if (name == "printer-is-accepting-jobs") {
        queue.accepting = ippGetBoolean(attribute, 0) != 0;
    } else if (name == "printer-state-reasons") {
        queue.reasons = joined_keywords(attribute);
    } else if (name == "printer-state-message") {
        const char* value = ippGetString(attribute, 0, nullptr);
        queue.message = value != nullptr ? value : "";
    } else if (name == "printer-type") {
        queue.is_default = (ippGetInteger(attribute, 0) & CUPS_PRINTER_DEFAULT) != 0;
    }
}

constexpr const char* kQueueAttributes[] = {"printer-name",          "printer-state",         "printer-is-accepting-jobs",
                                            "printer-state-reasons", "printer-state-message", "printer-type"};

// CUPS-Get-Printers, asked directly rather than through cupsGetDests2: that one talks to the
// default connection, which has no time limit a caller can set, and looks for network printers
// too. Queues and classes, in the scheduler's order; the default one flagged by the scheduler.
Result<std::vector<QueueState>> read_queues(http_t* http, std::chrono::milliseconds timeout) {
    IppMessage request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kQueueAttributes)), nullptr, kQueueAttributes);
    auto response = ask(http, std::move(request), "/", timeout);
    if (!response) return fail(response.error());
    const ipp_status_t status = ippGetStatusCode(response->get());
    // An empty server answers with not-found: no printers, no error.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<QueueState>{};
    if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(server_error_text());

    std::vector<QueueState> queues;
    QueueState current;
    bool open = false;  // attributes of a printer group were read into `current`
    const auto finish = [&] {
        if (open && !current.name.empty()) queues.push_back(current);
        current = QueueState{};
        open = false;
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response->get()); attribute != nullptr;
         attribute = ippNextAttribute(response->get())) {
        // Each printer is one group; groups are separated by an attribute without a name.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || ippGetName(attribute) == nullptr) {
            finish();
            continue;
        }
        open = true;
        read_queue_attribute(current, attribute);
    }
    finish();
    return queues;
}

// One queue's state, for the reason a job does not print.
Result<QueueState> read_queue(http_t* http, const std::string& printer, std::chrono::milliseconds timeout) {
    IppMessage request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     printer.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kQueueAttributes)), nullptr, kQueueAttributes);
    auto response = ask(http, std::move(request), "/", timeout);
    if (!response) return fail(response.error());
    if (ippGetStatusCode(response->get()) >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(server_error_text());
    QueueState queue;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response->get()); attribute != nullptr;
         attribute = ippNextAttribute(response->get())) {
        if (ippGetGroupTag(attribute) == IPP_TAG_PRINTER && ippGetName(attribute) != nullptr) {
            read_queue_attribute(queue, attribute);
        }
    }
    return queue;
}

// "Failed to submit print job: {error}", with what the queue says of itself when it says anything
// ("Failed to submit print job: Printer not accepting jobs (Closed for the night)").
std::string refused_job_text(const std::string& error, const QueueState& queue) {
    std::string text = "Failed to submit print job: " + error;
    if (!queue.message.empty()) text += " (" + queue.message + ")";
    return text;
}

Result<std::vector<PrinterInfo>> list_cups_printers(std::chrono::milliseconds timeout) {
    auto http = connect_scheduler(timeout);
    if (!http) return fail("Failed to enumerate printers: " + http.error());
    auto queues = read_queues(http->get(), timeout);
    if (!queues) return fail("Failed to enumerate printers: " + queues.error());
    std::vector<PrinterInfo> printers;
    for (const QueueState& queue : *queues) {
        const PrinterStatus status = cups_printer_status(queue.state, queue.accepting, queue.reasons);
        printers.push_back({queue.name, std::string(status_word(status)), queue.is_default});
    }
    return printers;
}

struct JobState {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string text;     // "aborted (aborted-by-system): {job-printer-state-message}"
    std::string message;  // job-printer-state-message: the printer's last word on this job
    int pages = 0;        // impressions printed so far
};

// The job's state, nothing when it is no longer known to the server (its history was purged, so it
// has left the queue), or the error of the request.
Result<std::optional<JobState>> read_job_state(http_t* http, int job_id, std::chrono::milliseconds timeout) {
    IppMessage request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-message",
                                         "job-impressions-completed"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);

    auto response = ask(http, std::move(request), "/jobs/", timeout);
    if (!response) return fail(response.error());
    const ipp_status_t status = ippGetStatusCode(response->get());
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) return fail(server_error_text());

    JobState job;
    ipp_attribute_t* state = ippFindAttribute(response->get(), "job-state", IPP_TAG_ENUM);
    if (state == nullptr) return fail("the server did not report the job's state");
    job.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
    job.text = ippEnumString("job-state", job.state);
    std::string reasons;
    if (ipp_attribute_t* list = ippFindAttribute(response->get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(list); ++i) {
            const std::string_view reason = ippGetString(list, i, nullptr);
            if (reason == "none") continue;
            reasons += (reasons.empty() ? "" : ", ") + std::string(reason);
        }
    }
    if (!reasons.empty()) job.text += " (" + reasons + ")";
    if (ipp_attribute_t* message = ippFindAttribute(response->get(), "job-printer-state-message", IPP_TAG_TEXT)) {
        const char* text = ippGetString(message, 0, nullptr);
        if (text != nullptr && *text != '\0') {
            job.text += std::string(": ") + text;
            job.message = text;
        }
    }
    if (ipp_attribute_t* pages = ippFindAttribute(response->get(), "job-impressions-completed", IPP_TAG_INTEGER)) {
        job.pages = ippGetInteger(pages, 0);
    }
    return job;
}

// A processing job whose printer cannot go on (stopped, out of paper, jammed) has not started
// printing in any sense that matters: nothing will come out until someone acts.
bool job_is_printing(const JobState& job, const Result<QueueState>& queue) {
    if (job.state != IPP_JSTATE_PROCESSING) return false;
    if (!queue) return true;  // no word of the printer: the job's own state stands
    return queue->state != IPP_PSTATE_STOPPED && !has_reason(queue->reasons, "media-empty") &&
           !has_reason(queue->reasons, "media-jam");
}

// Why a job does not print: the printer's message and reasons ("The printer is out of paper
// (media-empty-error)"), else the job's own state.
std::string stuck_reason(const std::optional<JobState>& job, const Result<QueueState>& queue, const std::string& read_error) {
    if (queue && (!queue->message.empty() || !queue->reasons.empty())) {
        std::string reasons = queue->reasons;
        for (std::size_t at = reasons.find(','); at != std::string::npos; at = reasons.find(',', at + 2)) {
            reasons.replace(at, 1, ", ");
        }
        // A stopped queue may have no message left; the job may keep the printer's last word on it.
        std::string message = !queue->message.empty() ? queue->message : job ? job->message : std::string();
        if (message.empty() && queue->state == IPP_PSTATE_STOPPED) message = "The printer is stopped";
        if (message.empty()) return reasons;
        return reasons.empty() ? message : message + " (" + reasons + ")";
    }
    if (job) return job->text;
    return "its state could not be read: " + read_error;
}

void free_destination(cups_dest_t* dest) { cupsFreeDests(1, dest); }
using Destination = platform::UniqueResource<cups_dest_t*, &free_destination>;
using DestinationInfo = platform::UniqueResource<cups_dinfo_t*, &cupsFreeDestInfo>;

// A destination with the scheduler's description of what it supports, read on `http`, so that
// the server time-out holds for every wait (cupsCopyDestInfo would otherwise open a connection of
// its own without one).
struct DestinationDetails {
    Destination dest;
    DestinationInfo info;
};

// The destination is made here from the queue's URI, as the scheduler names it, rather than
// looked up with cupsGetNamedDest: when that one's request fails (a scheduler that does not answer,
// a name it does not know) it searches again with cupsEnumDests on libcups's default connection,
// which has no time limit (over two minutes against a stopped scheduler) and browses the network
// for a second, and then says only "The printer or class does not exist."
Result<DestinationDetails> read_destination(http_t* http, const std::string& printer, std::chrono::milliseconds timeout) {
    cups_dest_t* dests = nullptr;
    cupsAddDest(printer.c_str(), nullptr, 0, &dests);
    Destination dest(dests);
    if (!dest) return fail(std::string("out of memory"));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     printer.c_str());
    dest.get()->num_options = cupsAddOption("printer-uri-supported", uri, dest.get()->num_options, &dest.get()->options);
    errno = 0;
    DestinationInfo info(cupsCopyDestInfo(http, dest.get()));
    if (!info) return fail(failed_request_text(http, timeout));
    return DestinationDetails{std::move(dest), std::move(info)};
}

// A paper as the CUPS print system offers it: the name callers use and the media keyword the
// scheduler understands for it.
struct CupsPaper {
    std::string name;     // "A4", "Letter", "4x6"
    std::string keyword;  // "iso_a4_210x297mm", "na_letter_8.5x11in", "na_index-4x6_4x6in"
    int width = 0;        // hundredths of a millimetre, as IPP counts
    int length = 0;
};

// The short name CUPS's own size table gives a PWG media keyword (the Adobe PPD name: "A4",
// "Letter", "4x6"; for a size it does not know, one made of the dimensions: "50x30mm"), else the
// keyword itself.
std::string short_paper_name(const char* keyword) {
    const pwg_media_t* media = pwgMediaForPWG(keyword);
    if (media != nullptr && media->ppd != nullptr && media->ppd[0] != '\0') return media->ppd;
    return keyword;
}

std::vector<std::string> attribute_strings(ipp_attribute_t* attribute) {
    std::vector<std::string> values;
    for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (value != nullptr && value[0] != '\0') values.emplace_back(value);
    }
    return values;
}

std::string default_string(http_t* http, const DestinationDetails& destination, const char* option) {
    ipp_attribute_t* attribute = cupsFindDestDefault(http, destination.dest.get(), destination.info.get(), option);
    const char* value = attribute != nullptr ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value != nullptr ? value : "";
}

// The papers in the order of media-supported, which keeps the driver's order (the PPD's, for a
// queue with one). The media database behind cupsGetDestMediaByIndex lists margin variants under
// other keywords ("na_index-4x6_4x6in_borderless") in an order of its own, so it only supplies
// the size of a keyword CUPS's size table cannot read, and the list where a printer names no
// media-supported at all. custom_min_/custom_max_ are the limits of custom sizes, not papers. Two
// keywords with the same short name keep it for the first; the second is listed by its keyword.
std::vector<CupsPaper> read_papers(http_t* http, const DestinationDetails& destination) {
    cups_dest_t* dest = destination.dest.get();
    cups_dinfo_t* info = destination.info.get();
    std::vector<CupsPaper> papers;
    const auto add = [&](const std::string& keyword, int width, int length) {
        if (keyword.starts_with("custom_min_") || keyword.starts_with("custom_max_") || width <= 0 || length <= 0) return;
        if (std::any_of(papers.begin(), papers.end(), [&](const CupsPaper& paper) { return paper.keyword == keyword; })) return;
        std::string name = short_paper_name(keyword.c_str());
        if (std::any_of(papers.begin(), papers.end(), [&](const CupsPaper& paper) { return paper.name == name; })) {
            name = keyword;
        }
        papers.push_back({std::move(name), keyword, width, length});
    };
    for (const std::string& keyword : attribute_strings(cupsFindDestSupported(http, dest, info, "media"))) {
        if (const pwg_media_t* media = pwgMediaForPWG(keyword.c_str()); media != nullptr) {
            add(keyword, media->width, media->length);
        } else if (cups_size_t size{}; cupsGetDestMediaByName(http, dest, info, keyword.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
            add(keyword, size.width, size.length);
        }
    }
    if (papers.empty()) {
        const int count = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
        for (int i = 0; i < count; ++i) {
            cups_size_t size{};
            if (cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) add(size.media, size.width, size.length);
        }
    }
    return papers;
}

std::optional<Duplex> duplex_of_sides(std::string_view sides) {
    if (sides == "one-sided") return Duplex::OneSided;
    if (sides == "two-sided-long-edge") return Duplex::LongEdge;
    if (sides == "two-sided-short-edge") return Duplex::ShortEdge;
    return std::nullopt;
}

// "auto" leaves the choice to the printer per page: no default the agent could name.
std::optional<ColorMode> color_of_mode(std::string_view mode) {
    if (mode == "color") return ColorMode::Color;
    if (mode == "monochrome" || mode == "process-monochrome" || mode == "auto-monochrome") return ColorMode::Monochrome;
    return std::nullopt;
}

std::vector<int> read_resolutions(http_t* http, const DestinationDetails& destination) {
    std::vector<int> dpi;
    ipp_attribute_t* list = cupsFindDestSupported(http, destination.dest.get(), destination.info.get(), "printer-resolution");
    for (int i = 0; list != nullptr && i < ippGetCount(list); ++i) {
        int vertical = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int horizontal = ippGetResolution(list, i, &vertical, &units);
        const int value = units == IPP_RES_PER_CM ? static_cast<int>(std::lround(horizontal * 2.54)) : horizontal;
        if (value > 0 && std::find(dpi.begin(), dpi.end(), value) == dpi.end()) dpi.push_back(value);
    }
    return dpi;
}

// Only the letters of an IPP keyword may go into a media-col text: anything else would be read as
// the text's own syntax. Trays come from the scheduler's media-source-supported, so this refuses
// nothing a printer offers.
bool is_keyword(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
}

// The limits of custom sizes, which the scheduler lists among the media as "custom_min_{size}" and
// "custom_max_{size}" (from the PPD's ParamCustomPageSize, or the printer's own ranges).
std::optional<CustomPaperLimits> read_custom_limits(http_t* http, const DestinationDetails& destination) {
    // pwgMediaForPWG answers a custom size in a buffer of its own that the next call overwrites:
    // each size is copied at once.
    std::optional<std::pair<int, int>> smallest, largest;
    for (const std::string& keyword :
         attribute_strings(cupsFindDestSupported(http, destination.dest.get(), destination.info.get(), "media"))) {
        auto& limit = keyword.starts_with("custom_min_") ? smallest : keyword.starts_with("custom_max_") ? largest : smallest;
        if (!keyword.starts_with("custom_min_") && !keyword.starts_with("custom_max_")) continue;
        if (const pwg_media_t* media = pwgMediaForPWG(keyword.c_str())) limit.emplace(media->width, media->length);
    }
    if (!smallest || !largest) return std::nullopt;
    return CustomPaperLimits{smallest->first / 100.0, smallest->second / 100.0, largest->first / 100.0,
                             largest->second / 100.0};
}

PrinterCapabilities describe_destination(http_t* http, const DestinationDetails& destination) {
    cups_dest_t* dest = destination.dest.get();
    cups_dinfo_t* info = destination.info.get();
    PrinterCapabilities capabilities;
    const std::vector<CupsPaper> papers = read_papers(http, destination);
    for (const CupsPaper& paper : papers) {
        capabilities.papers.push_back({paper.name, paper.width / 100.0, paper.length / 100.0});
    }
    for (const std::string& sides : attribute_strings(cupsFindDestSupported(http, dest, info, "sides"))) {
        if (sides.starts_with("two-sided-")) capabilities.duplex = true;
    }
    for (const std::string& mode : attribute_strings(cupsFindDestSupported(http, dest, info, "print-color-mode"))) {
        if (mode == "color") capabilities.color = true;
    }
    // Only trays a job can name are offered: print_file would refuse any other.
    for (std::string& tray : attribute_strings(cupsFindDestSupported(http, dest, info, "media-source"))) {
        if (is_keyword(tray)) capabilities.trays.push_back(std::move(tray));
    }
    capabilities.custom_paper = read_custom_limits(http, destination);
    capabilities.resolutions_dpi = read_resolutions(http, destination);

    const std::string media = default_string(http, destination, "media");
    const auto listed = std::find_if(papers.begin(), papers.end(), [&](const CupsPaper& paper) { return paper.keyword == media; });
    capabilities.default_paper = listed != papers.end() ? listed->name : media.empty() ? "" : short_paper_name(media.c_str());
    capabilities.default_duplex = duplex_of_sides(default_string(http, destination, "sides"));
    capabilities.default_color = color_of_mode(default_string(http, destination, "print-color-mode"));
    capabilities.default_tray = default_string(http, destination, "media-source");
    return capabilities;
}

// One job attribute as libcups's option text, which cupsCreateJob encodes with the attribute's
// IPP type (an enum for orientation-requested, rangeOfInteger for page-ranges, a collection for
// media-col).
struct JobAttribute {
    std::string name;
    std::string value;
};

// IPP counts an open range's end as the largest integer it has; the scheduler accepts it.
constexpr std::uint32_t kLastPage = 2147483647;

int hundredths(double mm) { return static_cast<int>(std::lround(mm * 100)); }

// The PWG self-describing name of a custom size, "custom_100x150mm_100x150mm". The scheduler maps
// this form to the driver's custom page size (PageSize=Custom.283x425); "custom_100x150mm" it
// does not understand and passes on unmapped.
std::string custom_media_keyword(int width, int length) {
    char keyword[128];
    if (!pwgFormatSizeName(keyword, sizeof keyword, "custom", nullptr, width, length, nullptr)) return {};
    return keyword;
}

// The IPP job attributes for a document's options: paper as media (or, with a tray, as media-col
// with its size), orientation-requested, print-scaling, sides, page-ranges, print-color-mode and
// the tray as media-col's media-source. The tray goes inside media-col because the scheduler maps
// only that one to the driver's InputSlot; a media-source of its own reaches the job but no driver.
Result<std::vector<JobAttribute>> job_attributes(const PrintOptions& options, const std::vector<CupsPaper>& papers,
                                                 const std::string& printer) {
    std::vector<JobAttribute> attributes;
    std::string media;  // the keyword, for media without a tray
    int width = 0, length = 0;
    if (options.paper && options.paper->is_custom()) {
        width = hundredths(options.paper->width_mm);
        length = hundredths(options.paper->height_mm);
        media = custom_media_keyword(width, length);
        if (media.empty()) return fail("Failed to submit print job: no media name for a custom paper size");
    } else if (options.paper) {
        const auto listed = std::find_if(papers.begin(), papers.end(),
                                         [&](const CupsPaper& paper) { return paper.name == options.paper->name; });
        if (listed == papers.end()) {
            return fail("Failed to submit print job: printer '" + printer + "' no longer offers paper " + options.paper->name);
        }
        media = listed->keyword;
        width = listed->width;
        length = listed->length;
    }
    if (options.tray) {
        if (!is_keyword(*options.tray)) return fail("Failed to submit print job: tray '" + *options.tray + "' is not a CUPS media source");
        std::string collection = "{";
        if (options.paper) {
            collection += "media-size={x-dimension=" + std::to_string(width) + " y-dimension=" + std::to_string(length) + "} ";
        }
        collection += "media-source=" + *options.tray + "}";
        attributes.push_back({"media-col", collection});
    } else if (!media.empty()) {
        attributes.push_back({"media", media});
    }
    if (options.orientation) {
        attributes.push_back({"orientation-requested", *options.orientation == Orientation::Portrait ? "3" : "4"});
    }
    if (options.fit) {
        const char* scaling = *options.fit == Fit::Fit ? "fit" : *options.fit == Fit::Shrink ? "auto-fit" : "none";
        attributes.push_back({"print-scaling", scaling});
    }
    if (options.duplex) {
        const char* sides = *options.duplex == Duplex::OneSided  ? "one-sided"
                            : *options.duplex == Duplex::LongEdge ? "two-sided-long-edge"
                                                                  : "two-sided-short-edge";
        attributes.push_back({"sides", sides});
    }
    if (!options.pages.empty()) {
        std::string ranges;
        for (const PageRange& range : options.pages) {
            if (!ranges.empty()) ranges += ',';
            ranges += std::to_string(range.first) + "-" + std::to_string(range.last.value_or(kLastPage));
        }
        attributes.push_back({"page-ranges", ranges});
    }
    if (options.color) {
        attributes.push_back({"print-color-mode", *options.color == ColorMode::Color ? "color" : "monochrome"});
    }
    return attributes;
}

using Fd = platform::UniqueResource<int, &::close, &no_descriptor>;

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

// Creates the job and sends the file's bytes as they are on disk. cupsPrintFile2 is no use here: it
// reads through cupsFileOpen, which silently un-gzips, so a small gzip document became a job of
// a gigabyte. A job that fails after its creation is cancelled.
Result<int> send_document(http_t* http, int fd, const QueueState& queue, const std::string& title,
                          const std::string& copies, const std::vector<JobAttribute>& attributes, const char* format,
                          std::optional<std::uint64_t> max_bytes) {
    const std::string& printer = queue.name;
    cups_option_t* options = nullptr;
    int option_count = cupsAddOption("copies", copies.c_str(), 0, &options);
    for (const JobAttribute& attribute : attributes) {
        option_count = cupsAddOption(attribute.name.c_str(), attribute.value.c_str(), option_count, &options);
    }
    const int job_id = cupsCreateJob(http, printer.c_str(), title.c_str(), option_count, options);
    cupsFreeOptions(option_count, options);
    if (job_id == 0) return fail(refused_job_text(server_error_text(), queue));

    if (cupsStartDocument(http, printer.c_str(), job_id, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
        const std::string error = "Failed to submit print job: " + server_error_text();
        cupsCancelJob2(http, printer.c_str(), job_id, 0);
        return fail(error);
    }
    std::vector<char> buffer(64 * 1024);
    std::string error;
    // A file that grows while it is read is read up to one byte past the limit, never further: that
    // byte is enough to refuse it.
    std::uint64_t sent = 0;
    for (;;) {
        std::size_t wanted = buffer.size();
        if (max_bytes) wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *max_bytes + 1 - sent));
        const ssize_t got = ::read(fd, buffer.data(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "Failed to submit print job: cannot read the document: " + platform::last_os_error_text();
            break;
        }
        if (got == 0) break;
        sent += static_cast<std::uint64_t>(got);
        if (max_bytes && sent > *max_bytes) {
            error = std::string(kRawTooLargeText);
            break;
        }
        if (cupsWriteRequestData(http, buffer.data(), static_cast<std::size_t>(got)) != HTTP_STATUS_CONTINUE) {
            error = "Failed to submit print job: " + server_error_text();
            break;
        }
    }
    // Also after a failed read: the request must end before the connection can carry the cancel.
    const ipp_status_t finished = cupsFinishDocument(http, printer.c_str());
    if (error.empty() && finished >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        error = "Failed to submit print job: " + server_error_text();
    }
    if (!error.empty()) {
        cupsCancelJob2(http, printer.c_str(), job_id, 0);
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

    Result<std::vector<PrinterInfo>> list_printers() override { return list_cups_printers(settings_.server_timeout); }

    // CUPS hands page ranges to its filters, which print nothing for a range past the end; the
    // workflow holds them to the counted pages first.
    Result<std::optional<std::uint32_t>> page_count(const StagedDocument& document) override {
        auto pages = pdf_page_count(document.path);
        if (!pages) return fail(pages.error());
        return std::optional<std::uint32_t>(*pages);
    }

    // Documents are PDFs, as for every route of the Windows print system. The format is stated, not
    // left to the scheduler: its auto-typing sees through gzip and then unpacks the document with
    // gziptoany on its way to the printer, so a small gzip file became a gigabyte job there too.
    // A document that is no PDF fails in the queue's PDF filter with the job's failure text.
    // Raw data goes in the raw format, which makes the scheduler pass the bytes to the backend
    // without a filter, on a queue with a driver as on a raw one.
    // What the scheduler says the destination supports and uses by default; the names of papers
    // are CUPS's short ones ("A4", "Letter", "4x6"), mapped back to the media keyword by submit.
    Result<PrinterCapabilities> printer_capabilities(const std::string& printer) override {
        auto http = connect_scheduler(settings_.server_timeout);
        if (!http) return fail("Failed to read printer capabilities: " + http.error());
        auto destination = read_destination(http->get(), printer, settings_.server_timeout);
        if (!destination) return fail("Failed to read printer capabilities: " + destination.error());
        return describe_destination(http->get(), *destination);
    }

    Result<void> submit(const Submission& job, const ProgressSink& progress) override {
        auto copies = cups_copies_option(job.copies);
        if (!copies) return fail(copies.error());
        const bool raw = job.kind == Submission::Kind::Raw;
        const std::string& printer = job.printer;

        // Everything about the document is checked before a job exists, so that a refused document
        // leaves no cancelled job behind.
        auto document = open_document(job.document.path, raw);
        if (!document) return fail(document.error());

        auto http = connect_scheduler(settings_.server_timeout);
        if (!http) return fail("Failed to submit print job: " + http.error());
        // The queue's own message explains a refused job; without it the refusal stands alone.
        auto queue = read_queue(http->get(), printer, settings_.server_timeout);
        QueueState described = queue ? *queue : QueueState{};
        described.name = printer;

        // Raw data is the printer's own language: no option may touch it.
        std::vector<JobAttribute> attributes;
        if (!raw && !job.options.empty()) {
            std::vector<CupsPaper> papers;
            if (job.options.paper && !job.options.paper->is_custom()) {
                auto destination = read_destination(http->get(), printer, settings_.server_timeout);
                if (!destination) return fail("Failed to submit print job: " + destination.error());
                papers = read_papers(http->get(), *destination);
            }
            auto mapped = job_attributes(job.options, papers, printer);
            if (!mapped) return fail(mapped.error());
            attributes = std::move(*mapped);
        }

        const std::string title = !job.title.empty()
                                      ? job.title
                                      : platform::path_to_text(platform::path_from_text(job.document.path).filename());
        auto job_id = send_document(http->get(), document->get(), described, title, *copies, attributes,
                                    raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF,
                                    raw ? std::optional<std::uint64_t>(kMaxRawBytes) : std::nullopt);
        if (!job_id) return fail(job_id.error());
        progress("CUPS accepted print job ID: " + std::to_string(*job_id) + ". Monitoring status...");
        return follow(http->get(), printer, *job_id, progress);
    }

    Result<StagedDocument> stage(const std::string& document, const ProgressSink& progress) override {
        if (!is_web_address(document)) return StagedDocument{document, false};
        auto directory = settings_.temp_directory();
        if (!directory) return fail("Download failed: " + directory.error());
        auto id = settings_.new_id();
        if (!id) return fail("Download failed: " + id.error());
        const std::filesystem::path path = *directory / platform::path_from_text("sp_job_" + *id + ".pdf");
        // Handed on as the log reads it, so that both name the same host and path.
        const auto address = read_web_address(document);
        const std::string url = address ? web_address_text(*address) : document;
        if (auto downloaded = download_to_file(url, path, settings_.download); !downloaded) {
            progress(downloaded.error());
            return fail(downloaded.error());
        }
        return StagedDocument{platform::path_to_text(path), true};
    }

private:
    // Follows the job from its acceptance: completed is success; aborted, canceled or stopped is
    // the failure text. A server that cannot be asked is asked again: a lost answer is no proof
    // that the job printed. Past the job limit a job that is not printing is cancelled, since left
    // in the queue it would print after the server was told it failed (and the server offers a
    // failed job again); a printing one is followed up to the printing limit.
    Result<void> follow(http_t* http, const std::string& printer, int job_id, const ProgressSink& progress) {
        Clock& clock = *settings_.clock;
        const auto start = clock.now();
        // Most jobs of a local queue end within a few tens of milliseconds of their acceptance:
        // ask again soon at first, then less often, up to the settings' interval.
        std::chrono::milliseconds interval = std::min(settings_.poll_interval, kFirstPoll);
        std::optional<JobState> last;
        std::string read_error;
        std::optional<Clock::Duration> last_line;
        for (;;) {
            auto job = read_job_state(http, job_id, settings_.server_timeout);
            if (job && !*job) return {};
            if (job) {
                last = **job;
                switch (last->state) {
                    case IPP_JSTATE_COMPLETED: return {};
                    case IPP_JSTATE_ABORTED:
                    case IPP_JSTATE_CANCELED: return fail("Print job failed with status: " + last->text);
                    // A stopped job (its backend or filter could not start) stays in the queue and
                    // would print once someone restarts it, after the server was told it failed.
                    case IPP_JSTATE_STOPPED: return remove_stopped(http, printer, job_id, *last);
                    default: break;
                }
            } else {
                read_error = job.error();
            }
            const auto elapsed = clock.now() - start;
            if (elapsed > settings_.job_limit) {
                const auto queue = read_queue(http, printer, settings_.server_timeout);
                if (!last || !job_is_printing(*last, queue)) return remove(http, printer, job_id, stuck_reason(last, queue, read_error));
                if (elapsed > settings_.printing_limit) return fail("Timed out waiting for print job to complete");
                if (!last_line || clock.now() - *last_line >= settings_.printing_progress_every) {
                    progress("Still printing job " + std::to_string(job_id) + ": " + std::to_string(last->pages) +
                             " page(s) done");
                    last_line = clock.now();
                }
            }
            clock.sleep(interval);
            interval = std::min(interval * 2, settings_.poll_interval);
        }
    }

    Result<void> remove_stopped(http_t* http, const std::string& printer, int job_id, const JobState& job) {
        const auto queue = read_queue(http, printer, settings_.server_timeout);
        const std::string status = "Print job failed with status: " + job.text;
        // The queue's message often holds the reason the job's own state leaves out.
        std::string why;
        if (queue && !queue->message.empty() && job.text.find(queue->message) == std::string::npos) {
            why = " (" + queue->message + ")";
        }
        if (cupsCancelJob2(http, printer.c_str(), job_id, 0) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
            return fail(status + why + "; it could not be removed from the queue (" + server_error_text() + ")");
        }
        return fail(status + why + "; it was removed from the queue");
    }

    Result<void> remove(http_t* http, const std::string& printer, int job_id, const std::string& reason) {
        const std::string limit = seconds_text(settings_.job_limit);
        if (cupsCancelJob2(http, printer.c_str(), job_id, 0) >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
            return fail("Print job " + std::to_string(job_id) + " did not start within " + limit +
                        " s and could not be removed from the queue (" + server_error_text() + "): " + reason);
        }
        return fail("Print job " + std::to_string(job_id) + " did not start within " + limit +
                    " s and was removed from the queue: " + reason);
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
