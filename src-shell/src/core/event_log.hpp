// The program's event log: one line per event (start and end, print commands, progress lines,
// web-process ends, start-up failures). The core only hands lines to the sink that start-up
// installs (lib/log_file.hpp writes them to the rotating log file); without a sink lines are
// dropped, so a program that keeps no log needs nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvanta {

using EventLogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty one drops lines. Any thread.
void set_event_log_sink(EventLogSink sink);

// Hands one line to the sink. Any thread; lines of different threads never interleave.
void log_event(std::string_view line);

// `address` as it may appear in the log: a web address, read as the download reads it
// (read_web_address), loses its user name and password, its query string and its fragment, which
// are where signed download links and dashboards carry their tokens ("https://a:b@host/x?sig=1#t"
// and "http:/a:b@host/x?sig=1" give "https://host/x" and "http://host/x"). Anything else (a local
// path) is kept as it is.
std::string address_for_log(std::string_view address);

}  // namespace corvanta
