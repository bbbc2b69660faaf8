/*
 * Holds one process-wide sink behind a mutex. The sink runs while the lock is held, so lines from
 * different threads never interleave and a sink is never replaced in the middle of a call.
 */
#include "core/event_log.hpp"

#include <mutex>

#include "core/web_address.hpp"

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

// Text that read_web_address does not accept is returned whole.
std::string address_for_log(std::string_view address) {
    const auto web = read_web_address(address);
    if (!web) return std::string(address);
    return web->scheme + "://" + web->host_port + web->path;
}

}  // namespace corvanta
