// Raw printing through Wine's real winspool: Wine's spooler hands RAW jobs of its CUPS-backed
// printers to CUPS, here a private cupsd whose raw queue records what it receives (started by
// cups_under_wine.sh, which names the queue and its folder). The queue must receive exactly
// the bytes, copies included.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/spooler.hpp"
#include "raw_spool.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<fs::path> recorded(const fs::path& folder) {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".data") files.insert(entry.path());
    }
    return files;
}

// The recorder renames a job's data into place once it has all of it. The limit only ends a run
// whose job never arrives; a working run finishes in seconds.
std::optional<fs::path> wait_for_new_job(const fs::path& folder, const std::set<fs::path>& before) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
        for (const auto& file : recorded(folder)) {
            if (!before.contains(file)) return file;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

TEST(RawPrintUnderWine, TheCupsQueueReceivesExactlyTheBytes) {
    const std::string printer = env("CORVANTA_RAW_PRINTER");
    const fs::path folder = env("CORVANTA_RAW_RECORDINGS");
    ASSERT_FALSE(printer.empty()) << "run through cups_under_wine.sh";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;

    std::string label = "^XA^FO50,50^FDCorvanta^FS^XZ\r\n";
    for (int i = 0; i < 256; ++i) label.push_back(static_cast<char>(i));  // NUL, 0x1B, 0xFF ...
    std::string large;
    for (std::size_t i = 0; large.size() < (3u << 20); ++i) large.push_back(static_cast<char>((i * 131) & 0xFF));
    struct Row {
        const char* name;
        std::string data;
        std::uint32_t copies;
        int times;
    };
    for (const Row& row : {Row{"label", label, 1, 1}, Row{"three copies", label, 3, 3}, Row{"3 MiB", large, 1, 1}}) {
        SCOPED_TRACE(row.name);
        const auto before = recorded(folder);
        auto spooler = platform::system_spooler();
        auto job = spool_raw(*spooler, printer, "Corvanta raw job", row.data, row.copies);
        ASSERT_TRUE(job) << job.error();
        EXPECT_NE(*job, 0u);
        const auto file = wait_for_new_job(folder, before);
        ASSERT_TRUE(file) << "the CUPS queue received no job";
        std::string expected;
        for (int i = 0; i < row.times; ++i) expected += row.data;
        const std::string received = read_file(*file);
        EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes of " << expected.size();
    }
}

TEST(RawPrintUnderWine, AnUnknownPrinterIsTheOpenPrinterError) {
    auto spooler = platform::system_spooler();
    auto job = spool_raw(*spooler, "No such printer", "t", "x", 1);
    ASSERT_FALSE(job);
    EXPECT_TRUE(job.error().starts_with("Raw print failed: OpenPrinterW: ")) << job.error();
    EXPECT_NE(job.error().find("(os error "), std::string::npos) << job.error();
}

}  // namespace
}  // namespace corvanta
