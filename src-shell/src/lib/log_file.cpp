// The rotating log file: spdlog formats each line (time stamp and all), a sink of our own writes
// and rotates the files, so that every file is opened the way the platform layer opens private
// files (no link followed, readable by the user alone). The only file that includes spdlog.
#include "lib/log_file.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/event_log.hpp"
#include "core/utf8_text.hpp"
#include "platform/filesystem.hpp"

namespace corvanta {
namespace {

// "corvanta.log" for 0, "corvanta.{n}.log" for the older ones.
std::filesystem::path numbered_file(const std::filesystem::path& folder, std::size_t n) {
    const std::string name(kLogFileName);
    if (n == 0) return folder / name;
    const auto dot = name.rfind('.');
    return folder / (name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot));
}

class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogSink(std::filesystem::path folder, std::size_t file_limit, std::size_t files_kept)
        : folder_(std::move(folder)), file_limit_(file_limit), files_kept_(files_kept > 0 ? files_kept : 1) {}

    Result<void> open() {
        const auto path = numbered_file(folder_, 0);
        auto file = platform::OutputFile::append_private(path);
        if (!file) return fail(file.error());
        file_.emplace(std::move(*file));
        std::error_code unknown;
        const auto size = std::filesystem::file_size(path, unknown);
        size_ = unknown ? 0 : size;
        return {};
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        if (size_ > 0 && size_ + formatted.size() > file_limit_) rotate();
        // A full disk must not end the agent or fill standard error: a line that cannot be written
        // is dropped.
        if (!file_) return;
        if (file_->write({formatted.data(), formatted.size()})) size_ += formatted.size();
    }

    // Every line is written straight to the file, with nothing held back to flush.
    void flush_() override {}

private:
    // The oldest file goes, the others move up by one, and a new current file starts. Renaming a
    // planted link moves the link; it is never opened.
    void rotate() {
        file_.reset();
        std::error_code ignored;
        std::filesystem::remove(numbered_file(folder_, files_kept_ - 1), ignored);
        for (std::size_t n = files_kept_ - 1; n > 0; --n) {
            std::filesystem::rename(numbered_file(folder_, n - 1), numbered_file(folder_, n), ignored);
        }
        std::filesystem::remove(numbered_file(folder_, 0), ignored);
        size_ = 0;
        if (!open()) file_.reset();
    }

    std::filesystem::path folder_;
    std::size_t file_limit_;
    std::size_t files_kept_;
    std::optional<platform::OutputFile> file_;
    std::uint64_t size_ = 0;
};

}  // namespace

Result<std::filesystem::path> log_folder() {
    auto state = platform::user_state_directory();
    if (!state) return fail(state.error());
    return *state / "com.corvanta.store" / "logs";
}

std::string log_line_text(std::string_view text) {
    static constexpr std::string_view kSeparators[][2] = {
        {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};
    // Room for the marker, which is never longer than this.
    constexpr std::size_t kMarkerRoom = 48;
    std::string line;
    line.reserve(std::min(text.size(), kLogLineLimit));
    bool cut = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (line.size() > kLogLineLimit - kMarkerRoom) {
            cut = true;
            break;
        }
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            line.push_back(' ');
            continue;
        }
        bool separator = false;
        for (const auto& [bytes, escaped] : kSeparators) {
            if (text.substr(i).starts_with(bytes)) {
                line.append(escaped);
                i += bytes.size() - 1;
                separator = true;
                break;
            }
        }
        if (!separator) line.push_back(c);
    }
    if (cut) {
        line.resize(utf8_prefix_length(line, kLogLineLimit - kMarkerRoom));
        line += " [cut: " + std::to_string(text.size()) + " bytes in all]";
    }
    return line;
}

Result<void> open_log_file(const std::filesystem::path& folder, std::size_t file_limit, std::size_t files_kept) {
    if (auto made = platform::make_private_folder(folder); !made) {
        return fail("the log folder " + platform::path_to_text(folder) + " cannot be created: " + made.error());
    }
    const auto file = folder / std::string(kLogFileName);
    auto sink = std::make_shared<RotatingLogSink>(folder, file_limit, files_kept);
    if (auto opened = sink->open(); !opened) {
        return fail("the log file " + platform::path_to_text(file) + " cannot be opened: " + opened.error());
    }
    std::shared_ptr<spdlog::logger> logger;
    try {
        logger = std::make_shared<spdlog::logger>("corvanta", std::move(sink));
    } catch (const std::exception& failure) {
        return fail("the log file " + platform::path_to_text(file) + " cannot be opened: " + failure.what());
    }
    // Local time with its offset, to the millisecond: "2026-12-16 11:40:02.123 +01:00 message".
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z %v");
    logger->flush_on(spdlog::level::trace);
    logger->set_error_handler([](const std::string&) {});
    set_event_log_sink([logger](std::string_view line) { logger->info("{}", log_line_text(line)); });
    return {};
}

}  // namespace corvanta
