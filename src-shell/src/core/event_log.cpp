#include "core/event_log.hpp"

#include <mutex>

namespace corvanta {
namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

EventLogSink& current_sink() {
    static EventLogSink sink;
    return sink;
}

}  // namespace

void set_event_log_sink(EventLogSink sink) {
    const std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

void log_event(std::string_view line) {
    const std::lock_guard lock(sink_mutex());
    if (current_sink()) current_sink()(line);
}

std::string address_for_log(std::string_view address) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::string(address);
    // Query and fragment go first: a '@' or '/' inside them says nothing about the authority.
    address = address.substr(0, address.find_first_of("?#"));
    const auto authority_start = scheme_end + 3;
    const auto authority_end = address.find('/', authority_start);
    const auto authority = address.substr(authority_start, authority_end == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : authority_end - authority_start);
    std::string out(address.substr(0, authority_start));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.append(authority.substr(at + 1));
    } else {
        out.append(authority);
    }
    if (authority_end != std::string_view::npos) out.append(address.substr(authority_end));
    return out;
}

}  // namespace corvanta
