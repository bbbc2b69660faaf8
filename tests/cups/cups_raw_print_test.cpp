// What reaches a CUPS queue, byte for byte: raw receipt and label data (print_raw) and documents
// that must not be unpacked or read without end on the way (gzip files, FIFOs, devices), against a
// private cupsd; and the connections a burst of prints leaves open.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cups/print_backend_cups.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "print_requests.hpp"
#include "loopback_server.hpp"
#include "private_cups.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::PrivateCups;

// An ESC/POS receipt: initialise, text, a NUL inside a command, 0xFF, feed and a full cut.
const std::string kReceipt = std::string("\x1B@Corvanta\n\x1D!\x00\xFF\xFE\r\n", 17) + "\x1DV\x41\x03";

std::string to_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < 3; ++j)
            chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j) text += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
    }
    return text;
}

// Every byte value, then a pattern that no filter would leave alone, up to `size` bytes.
std::string binary_payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

struct Progress {
    std::mutex mutex;
    std::vector<std::string> lines;
    ProgressSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
    int job_id() {
        std::lock_guard lock(mutex);
        const std::string prefix = "CUPS accepted print job ID: ";
        for (const auto& line : lines) {
            if (line.starts_with(prefix)) return std::stoi(line.substr(prefix.size()));
        }
        return 0;
    }
};

// Every job the server knows, finished and canceled ones included.
int job_count() {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

std::string gzip(const testing::TempDir& temp, const std::string& bytes) {
    const fs::path plain = temp.write("plain.bin", bytes);
    auto run = platform::run_captured("gzip", {"-c", "-9", plain.string()});
    fs::remove(plain);
    if (!run || run->exit_code != 0) throw std::runtime_error("gzip failed");
    return run->stdout_bytes;
}

class CupsRawPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cups_ = std::make_unique<PrivateCups>();
        cups_->add_queue("Receipt", "recorder");
        cups_->add_queue("Stopped", "recorder");
        cups_->run_tool("cupsdisable", {"Stopped"});
    }
    static void TearDownTestSuite() { cups_.reset(); }

    void SetUp() override {
        if (!cups_) GTEST_FAIL() << "the private cupsd did not start";
    }

    CupsSettings settings() {
        CupsSettings settings;
        settings.job_limit = std::chrono::seconds(60);
        settings.poll_interval = std::chrono::milliseconds(20);
        settings.temp_directory = [this]() -> Result<fs::path> { return staging_.path(); };
        return settings;
    }
    platform::TempFiles temp_files() const {
        return {[this]() -> Result<fs::path> { return temp_.path(); }, platform::new_uuid_v4};
    }

    static inline std::unique_ptr<PrivateCups> cups_;
    testing::TempDir temp_;     // the command's own temporary files
    testing::TempDir staging_;  // downloads
};

TEST_F(CupsRawPrintTest, TheQueueReceivesExactlyTheBytesInOneJob) {
    const std::string large = binary_payload(16u << 20);
    struct Row {
        const char* name;
        RawSource::Kind kind;
        std::string bytes;
        std::uint32_t copies;
        std::string title;
        std::string title_seen;
        std::string copies_seen;
    };
    const std::vector<Row> rows{
        {"receipt as base64", RawSource::Kind::Base64, kReceipt, 1, "", "Corvanta raw job", "1"},
        {"receipt from a file", RawSource::Kind::File, kReceipt, 0, "Order 42", "Order 42", "1"},
        {"three copies in one job", RawSource::Kind::Base64, kReceipt, 3, "", "Corvanta raw job", "3"},
        {"16 MiB as base64", RawSource::Kind::Base64, large, 1, "", "Corvanta raw job", "1"},
        {"16 MiB from a file", RawSource::Kind::File, large, 2, "labels", "labels", "2"},
        // A gzip stream is data like any other: it reaches the printer packed.
        {"gzip bytes", RawSource::Kind::File, gzip(temp_, std::string(1 << 20, 'Z')), 1, "", "Corvanta raw job", "1"},
    };
    auto backend = make_cups_print_backend(settings());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int jobs_before = job_count();
        RawSource source{row.kind, row.kind == RawSource::Kind::Base64 ? to_base64(row.bytes)
                                                                       : temp_.write("data.prn", row.bytes).string()};
        Progress progress;
        auto printed = print_raw(*backend, std::move(source), "Receipt", row.copies, row.title, temp_files(), progress.sink());
        ASSERT_TRUE(printed) << printed.error();
        EXPECT_EQ(*printed, "Successfully printed to Receipt");
        EXPECT_EQ(job_count(), jobs_before + 1);
        auto job = cups_->recorded_job("Receipt", progress.job_id());
        ASSERT_TRUE(job) << cups_->error_log();
        EXPECT_TRUE(job->data == row.bytes) << "received " << job->data.size() << " bytes of " << row.bytes.size();
        ASSERT_GE(job->argv.size(), 5u);
        EXPECT_EQ(job->argv[2], row.title_seen);
        // The backend writes the copies itself, as usb and socket do for raw jobs.
        EXPECT_EQ(job->argv[3], row.copies_seen);
        fs::remove(temp_.path() / "data.prn");
        EXPECT_TRUE(fs::is_empty(temp_.path())) << "the decoded data was left behind";
    }
}

TEST_F(CupsRawPrintTest, AWebAddressIsDownloadedAndPrintedRaw) {
    testing::LoopbackServer server(kReceipt);
    Progress progress;
    auto printed = print_raw(*make_cups_print_backend(settings()), {RawSource::Kind::File, server.url("/doc.pdf")},
                             "Receipt", 1, "", temp_files(), progress.sink());
    ASSERT_TRUE(printed) << printed.error();
    auto job = cups_->recorded_job("Receipt", progress.job_id());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->data, kReceipt);
    EXPECT_TRUE(fs::is_empty(staging_.path())) << "the download was left behind";
}

// Each refusal comes before a job exists: the server's job count does not move, so no canceled
// job is left in the queue's history either.
TEST_F(CupsRawPrintTest, RefusalsLeaveNoJobBehind) {
    const fs::path fifo = temp_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path empty = temp_.write("empty.prn", "");
    const fs::path folder = temp_.path() / "folder";
    fs::create_directory(folder);
    const fs::path huge = temp_.path() / "huge.prn";
    { std::ofstream(huge) << 'x'; }
    fs::resize_file(huge, kMaxRawBytes + 1);  // sparse: nothing is written
    const fs::path ok = temp_.write("ok.prn", kReceipt);
    const std::string missing = (temp_.path() / "gone.prn").string();
    using Kind = RawSource::Kind;
    struct Row {
        RawSource source;
        std::string printer;
        std::uint32_t copies;
        std::string error;
    };
    const std::vector<Row> rows{
        {{Kind::File, ok.string()}, "receipt", 1, "Printer 'receipt' not found on this system."},
        {{Kind::File, ok.string()}, "Stopped", 1, "Printer 'Stopped' is currently offline."},
        {{Kind::File, ok.string()}, "Receipt", 1000, "Copy count 1000 is above the limit of 999"},
        {{Kind::Base64, "QQ=="}, "Receipt", 1000, "Copy count 1000 is above the limit of 999"},
        {{Kind::Base64, "QQ"}, "Receipt", 1, "Base64 decode failed: Invalid padding"},
        {{Kind::Base64, "data:QQ=="}, "Receipt", 1, "Base64 decode failed: Invalid symbol 58, offset 4."},
        {{Kind::Base64, ""}, "Receipt", 1, "Raw data is empty"},
        {{Kind::File, huge.string()}, "Receipt", 1, "Raw data is larger than 64 MiB"},
        {{Kind::File, fifo.string()}, "Receipt", 1, "The document is not a regular file: " + fifo.string()},
        {{Kind::File, "/dev/zero"}, "Receipt", 1, "The document is not a regular file: /dev/zero"},
        {{Kind::File, folder.string()}, "Receipt", 1, "The document is not a regular file: " + folder.string()},
        {{Kind::File, empty.string()}, "Receipt", 1, "The document is empty: " + empty.string()},
        {{Kind::File, missing}, "Receipt", 1,
         "Failed to submit print job: cannot open '" + missing + "': No such file or directory (os error 2)"},
    };
    auto backend = make_cups_print_backend(settings());
    const int jobs_before = job_count();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source.text.substr(0, 60) + " on " + row.printer);
        Progress progress;
        auto printed = print_raw(*backend, row.source, row.printer, row.copies, "", temp_files(), progress.sink());
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), row.error);
    }
    EXPECT_EQ(job_count(), jobs_before);
    EXPECT_EQ(cups_->recorded_job_count("Stopped"), 0u);
}

// The size check at the start is not the only one: a file that grows past the limit while it is
// read is read up to one byte past it, refused, and its job cancelled.
TEST_F(CupsRawPrintTest, AFileThatGrowsWhileItIsReadIsRefusedAtTheLimit) {
    const fs::path growing = temp_.path() / "growing.prn";
    { std::ofstream(growing) << 'x'; }
    fs::resize_file(growing, 32u << 20);  // sparse, well within the limit when it is opened
    const int jobs_before = job_count();
    std::thread grower([&] {
        // Once the job exists the file was opened and checked: then it grows far past the limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (job_count() == jobs_before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fs::resize_file(growing, kMaxRawBytes * 3);
    });
    Progress progress;
    auto printed = print_raw(*make_cups_print_backend(settings()), {RawSource::Kind::File, growing.string()}, "Receipt", 1, "",
                             temp_files(), progress.sink());
    grower.join();
    ASSERT_FALSE(printed) << *printed;
    EXPECT_EQ(printed.error(), "Raw data is larger than 64 MiB");
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Receipt", 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > 0 && std::string(jobs[i].title) == "Corvanta raw job" && jobs[i].size > 60 * 1024) {
            EXPECT_EQ(jobs[i].state, IPP_JSTATE_CANCELED) << "job " << jobs[i].id;
        }
    }
    cupsFreeJobs(count, jobs);
}

// A document print sends the file as it lies on disk: a gzip file is not unpacked on the way,
// whether it was local or downloaded, and special files are refused before a job exists.
TEST_F(CupsRawPrintTest, DocumentPrintsSendTheFileAsItIs) {
    // 1 MiB of zeros packs into about a kilobyte: unpacked on the way, it would be a megabyte job.
    const std::string packed = gzip(temp_, std::string(1 << 20, '\0'));
    ASSERT_LT(packed.size(), 4096u);
    const fs::path local = temp_.write("bomb.pdf.gz", packed);
    testing::LoopbackServer server(packed);
    auto backend = make_cups_print_backend(settings());
    for (const std::string& document : {local.string(), server.url("/doc.pdf")}) {
        SCOPED_TRACE(document);
        Progress progress;
        auto printed = print_request(*backend, {document, "Receipt", 1}, progress.sink());
        ASSERT_TRUE(printed) << printed.error();
        auto job = cups_->recorded_job("Receipt", progress.job_id());
        ASSERT_TRUE(job) << cups_->error_log();
        EXPECT_TRUE(job->data == packed) << "received " << job->data.size() << " bytes of " << packed.size();
    }

    const fs::path fifo = temp_.path() / "doc-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path empty = temp_.write("empty.pdf", "");
    const int jobs_before = job_count();
    for (const auto& [document, error] : std::vector<std::pair<std::string, std::string>>{
             {fifo.string(), "The document is not a regular file: " + fifo.string()},
             {"/dev/zero", "The document is not a regular file: /dev/zero"},
             {temp_.path().string(), "The document is not a regular file: " + temp_.path().string()},
             {empty.string(), "The document is empty: " + empty.string()},
         }) {
        SCOPED_TRACE(document);
        Progress progress;
        auto printed = print_request(*backend, {document, "Receipt", 1}, progress.sink());
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), error);
    }
    EXPECT_EQ(job_count(), jobs_before);
}

// The sockets this process holds open.
int open_sockets() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        count += !error && target.string().starts_with("socket:");
    }
    return count;
}

// Worker threads outlive their prints; each used to keep its libcups connection open, so a burst
// filled the scheduler's client table. Counted while all workers are still alive.
TEST_F(CupsRawPrintTest, ABurstOfPrintsLeavesNoIdleConnections) {
    const fs::path document = temp_.write("small.prn", kReceipt);
    constexpr int kWorkers = 8;
    constexpr int kPrintsEach = 25;  // 200 prints
    const int sockets_before = open_sockets();
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    bool release = false;
    std::vector<std::string> errors;
    std::vector<std::thread> workers;
    auto backend = make_cups_print_backend(settings());
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < kPrintsEach; ++i) {
                // Listings run on the same workers and must close their connections too.
                std::string error;
                if (i % 5 == 0) {
                    if (auto listed = backend->list_printers(); !listed) error = listed.error();
                } else if (auto printed = print_raw_request(*backend, {document.string(), "Receipt", 1, ""}, [](std::string_view) {});
                           !printed) {
                    error = printed.error();
                }
                if (!error.empty()) {
                    std::lock_guard lock(mutex);
                    errors.push_back(error);
                }
            }
            std::unique_lock lock(mutex);
            ++done;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    int sockets_after = 0;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done == kWorkers; });
        sockets_after = open_sockets();
        release = true;
        changed.notify_all();
    }
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_LE(sockets_after - sockets_before, 1) << "idle connections left open by the workers";
}

}  // namespace
}  // namespace corvanta
