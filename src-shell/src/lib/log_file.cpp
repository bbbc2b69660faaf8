// The rotating log file on spdlog's rotating sink; the only file that includes spdlog.
#include "lib/log_file.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <memory>
#include <system_error>

#include "core/event_log.hpp"
#include "platform/filesystem.hpp"

namespace corvanta {

Result<std::filesystem::path> log_folder() {
    auto state = platform::user_state_directory();
    if (!state) return fail(state.error());
    return *state / "com.corvanta.store" / "logs";
}

std::string log_line_text(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

Result<void> open_log_file(const std::filesystem::path& folder, std::size_t file_limit, std::size_t files_kept) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("the log folder " + platform::path_to_text(folder) + " cannot be created: " + error.message());
    const auto file = folder / std::string(kLogFileName);
    std::shared_ptr<spdlog::logger> logger;
    try {
        // spdlog counts the rotated files only; the current file is one more.
#ifdef _WIN32
        const auto name = file.wstring();
#else
        const auto name = file.string();
#endif
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(name, file_limit, files_kept > 0 ? files_kept - 1 : 0);
        logger = std::make_shared<spdlog::logger>("corvanta", std::move(sink));
    } catch (const std::exception& failure) {
        return fail("the log file " + platform::path_to_text(file) + " cannot be opened: " + failure.what());
    }
    // Local time with its offset, to the millisecond: "2026-12-16 11:40:02.123 +01:00 message".
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z %v");
    logger->flush_on(spdlog::level::trace);
    // A full disk must not end the agent or fill standard error: a line that cannot be written is
    // dropped.
    logger->set_error_handler([](const std::string&) {});
    set_event_log_sink([logger](std::string_view line) { logger->info("{}", log_line_text(line)); });
    return {};
}

}  // namespace corvanta
