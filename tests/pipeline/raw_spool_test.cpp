// Raw printing through the Windows spooler, against a fake spooler with a switch for each failing
// call and the fake Windows for the printer list and the queue: the call order, the copies as
// repeated data, the failure texts, the canceled job, and the job followed by the ID the spooler
// gave it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fake_world.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"
#include "raw_spool.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

using testing::FakeWorld;

// Records each spooler call in log, fails any call whose name is in failing, and hands out job_id
// from start_doc. Each write is capped at max_write so that spool_raw has to loop over partial
// writes.
class FakeSpooler final : public platform::Spooler {
public:
    // The key is only the first word of the logged entry, so "SetJobW" fails cancel_job whatever
    // the ID.
    std::map<std::string, std::string> failing;  // call name -> its error text
    std::uint32_t job_id = 41;
    // Setting this to 0 makes every write accept nothing, which spool_raw must report instead of
    // retrying forever.
    std::size_t max_write = SIZE_MAX;  // WritePrinter takes at most this much per call
    std::vector<std::string> log;
    std::string written;

    Result<void> open_printer(const std::string& printer) override { return call("OpenPrinterW " + printer); }
    Result<std::uint32_t> start_doc(const std::string& title) override {
        // The call's error is rewrapped with fail so that it fits the Result<std::uint32_t> return
        // type.
        if (auto ok = call("StartDocPrinterW " + title); !ok) return fail(ok.error());
        return job_id;
    }
    Result<void> start_page() override { return call("StartPagePrinter"); }
    Result<std::uint32_t> write(std::string_view bytes) override {
        if (auto ok = call("WritePrinter"); !ok) return fail(ok.error());
        // Only the first taken bytes are kept, and the count is returned so that the caller can
        // send the rest on the next call.
        const std::size_t taken = std::min(bytes.size(), max_write);
        written.append(bytes.substr(0, taken));
        return static_cast<std::uint32_t>(taken);
    }
    Result<void> end_page() override { return call("EndPagePrinter"); }
    Result<void> end_doc() override { return call("EndDocPrinter"); }
    Result<void> cancel_job(std::uint32_t id) override { return call("SetJobW delete " + std::to_string(id)); }
    Result<void> close_printer() override { return call("ClosePrinter"); }

private:
    // The entry is logged before the failure check, so a failing call still appears as the last
    // thing attempted. The lookup uses the text before the first space, e.g. "OpenPrinterW Zebra"
    // looks up "OpenPrinterW".
    Result<void> call(const std::string& entry) {
        // Repeated writes are one entry: the log shows the order of the calls, not the chunking.
        if (!(entry == "WritePrinter" && !log.empty() && log.back() == entry)) log.push_back(entry);
        const auto failure = failing.find(entry.substr(0, entry.find(' ')));
        if (failure != failing.end()) return fail(failure->second);
        return {};
    }
};

// The explicit length keeps the bytes after the embedded NUL, which a plain C-string constructor
// would stop at.
const std::string kLabel = std::string("^XA^FO50,50^FDCorvanta^FS^XZ\0\x1B\xFF", 32);

// Copies 0 still yields one copy of the data. Limits of 5 and 7 bytes force many WritePrinter
// calls, yet the log still shows one document with one page.
TEST(SpoolRaw, WritesEveryCopyInOneDocumentEvenWhenTheSpoolerTakesLittleAtATime) {
    struct Row {
        std::uint32_t copies;
        std::size_t max_write;
        int times;
    };
    for (const Row& row : {Row{0, SIZE_MAX, 1}, Row{1, 5, 1}, Row{3, SIZE_MAX, 3}, Row{3, 7, 3}}) {
        SCOPED_TRACE(std::to_string(row.copies) + " copies, " + std::to_string(row.max_write) + " per write");
        FakeSpooler spooler;
        spooler.max_write = row.max_write;
        auto job = spool_raw(spooler, "Zebra", "Label 7", kLabel, row.copies);
        ASSERT_TRUE(job) << job.error();
        // 41 is the FakeSpooler default job_id, returned as spool_raw's result.
        EXPECT_EQ(*job, 41u);
        std::string expected;
        for (int i = 0; i < row.times; ++i) expected += kLabel;
        EXPECT_EQ(spooler.written, expected);
        EXPECT_EQ(spooler.log, (std::vector<std::string>{"OpenPrinterW Zebra", "StartDocPrinterW Label 7", "StartPagePrinter",
                                                          "WritePrinter", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
    }
}

// Cleanup depends on how far the job got. An open failure does nothing more; a StartDoc failure
// only closes, having no job ID; later failures delete job 41, then end the document and close. An
// EndDoc failure deletes and closes, and a ClosePrinter failure leaves nothing further to do.
TEST(SpoolRaw, EachFailingCallNamesItselfAndCancelsAStartedJob) {
    const std::string denied = "Access is denied. (os error 5)";
    struct Row {
        std::string call;
        std::vector<std::string> log;
    };
    std::vector<Row> rows{
        {"OpenPrinterW", {"OpenPrinterW Zebra"}},
        {"StartDocPrinterW", {"OpenPrinterW Zebra", "StartDocPrinterW t", "ClosePrinter"}},
        {"StartPagePrinter",
         {"OpenPrinterW Zebra", "StartDocPrinterW t", "StartPagePrinter", "SetJobW delete 41", "EndDocPrinter", "ClosePrinter"}},
        {"WritePrinter",
         {"OpenPrinterW Zebra", "StartDocPrinterW t", "StartPagePrinter", "WritePrinter", "SetJobW delete 41", "EndDocPrinter",
          "ClosePrinter"}},
        {"EndPagePrinter",
         {"OpenPrinterW Zebra", "StartDocPrinterW t", "StartPagePrinter", "WritePrinter", "EndPagePrinter", "SetJobW delete 41",
          "EndDocPrinter", "ClosePrinter"}},
        {"EndDocPrinter",
         {"OpenPrinterW Zebra", "StartDocPrinterW t", "StartPagePrinter", "WritePrinter", "EndPagePrinter", "EndDocPrinter",
          "SetJobW delete 41", "ClosePrinter"}},
        // The document is complete by then; there is no handle left to delete it with.
        {"ClosePrinter",
         {"OpenPrinterW Zebra", "StartDocPrinterW t", "StartPagePrinter", "WritePrinter", "EndPagePrinter", "EndDocPrinter",
          "ClosePrinter"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        FakeSpooler spooler;
        spooler.failing[row.call] = denied;
        auto job = spool_raw(spooler, "Zebra", "t", kLabel, 2);
        ASSERT_FALSE(job);
        EXPECT_EQ(job.error(), "Raw print failed: " + row.call + ": " + denied);
        EXPECT_EQ(spooler.log, row.log);
    }

    // With max_write 0, entries 0 to 3 are open, start doc, start page and the write, so the
    // cancel must come fifth.
    FakeSpooler stuck;
    stuck.max_write = 0;
    auto job = spool_raw(stuck, "Zebra", "t", kLabel, 1);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), "Raw print failed: WritePrinter: the spooler accepted no bytes");
    EXPECT_EQ(stuck.log.at(4), "SetJobW delete 41");
}

// Runs print_raw_request through the PowerShell backend on the fake world. The spooler factory
// only ever returns forwarders to the fixture's FakeSpooler, so its log and written bytes outlive
// the spooler object the backend owns.
class RawPrintOnWindows : public ::testing::Test {
protected:
    PrintEnvironment environment() {
        PrintEnvironment env = world.environment();
        // Each factory call makes a new Forward that refers to the same fixture spooler.
        env.spooler = [this] { return std::make_unique<Forward>(spooler); };
        return env;
    }
    Result<std::string> print(const std::string& document, const std::string& printer, std::uint32_t copies,
                              const std::string& title = "") {
        PowerShellPrintBackend backend(environment());
        // The request fields are given in order: document path, printer, copies, title; an empty
        // title is the default.
        return print_raw_request(backend, {document, printer, copies, title}, {});
    }

    // Hands the calls to the test's spooler, which outlives the print.
    struct Forward final : platform::Spooler {
        explicit Forward(FakeSpooler& to) : to(to) {}
        FakeSpooler& to;
        Result<void> open_printer(const std::string& p) override { return to.open_printer(p); }
        Result<std::uint32_t> start_doc(const std::string& t) override { return to.start_doc(t); }
        Result<void> start_page() override { return to.start_page(); }
        Result<std::uint32_t> write(std::string_view b) override { return to.write(b); }
        Result<void> end_page() override { return to.end_page(); }
        Result<void> end_doc() override { return to.end_doc(); }
        Result<void> cancel_job(std::uint32_t id) override { return to.cancel_job(id); }
        Result<void> close_printer() override { return to.close_printer(); }
    };

    FakeWorld world;
    FakeSpooler spooler;
    testing::TempDir temp;
};

// The first print sends three copies as one spooled job, uses a default document title, and
// follows only job 41. It never runs Start-Process. The second print follows 41 into a status with
// "Error", which fails the print, yet ClosePrinter is still the last spooler call.
TEST_F(RawPrintOnWindows, FollowsTheJobTheSpoolerNamed) {
    const auto document = temp.write("label.zpl", kLabel);
    world.queue.push_back({41, {"Spooling", "Printing"}, true});
    world.queue.push_back({40, {"Printing"}, false});  // another job, never looked at
    auto printed = print(document.string(), "Office", 3);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(*printed, "Successfully printed to Office");
    EXPECT_EQ(spooler.written, kLabel + kLabel + kLabel);
    EXPECT_EQ(spooler.log.at(1), "StartDocPrinterW Corvanta raw job");
    EXPECT_EQ(world.lines(), std::vector<std::string>{"Detected new print job ID: 41. Monitoring status..."});
    for (const auto& command : world.commands) EXPECT_EQ(command.find("Start-Process"), std::string::npos) << command;

    world.queue.push_back({41, {"Printing", "Error, Printing"}, true});
    EXPECT_EQ(print(document.string(), "Office", 1, "Order 9").error(), "Print job failed with status: Error, Printing");
    EXPECT_EQ(spooler.log.back(), "ClosePrinter");
}

TEST_F(RawPrintOnWindows, RefusesBeforeTheSpoolerIsAsked) {
    // Only "Office" and "Back" exist. "office" is looked up exactly as written and is not found,
    // and "Back" reports WorkOffline.
    world.printers_json = R"([{"Name":"Office","PrinterStatus":0,"WorkOffline":false},{"Name":"Back","WorkOffline":true}])";
    const auto document = temp.write("label.zpl", kLabel);
    const auto empty = temp.write("empty.zpl", "");
    const auto huge = temp.write("huge.zpl", "x");
    // One byte over kMaxRawBytes, without writing that much data, to hit the 64 MiB limit.
    std::filesystem::resize_file(huge, kMaxRawBytes + 1);
    struct Row {
        std::string document;
        std::string printer;
        std::uint32_t copies;
        std::string error;
    };
    std::vector<Row> rows{
        {document.string(), "office", 1, "Printer 'office' not found on this system."},
        {document.string(), "Back", 1, "Printer 'Back' is currently offline (WorkOffline)."},
        {document.string(), "Office", 1000, "Copy count 1000 is above the limit of 999"},
        {empty.string(), "Office", 1, "The document is empty: " + empty.string()},
        {temp.path().string(), "Office", 1, "The document is not a regular file: " + temp.path().string()},
        {huge.string(), "Office", 1, "Raw data is larger than 64 MiB"},
    };
#ifndef _WIN32
    // A FIFO is not a regular file, and a missing path reports the OS error text and code. Both
    // cases are built only off Windows.
    const auto fifo = temp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    rows.push_back({fifo.string(), "Office", 1, "The document is not a regular file: " + fifo.string()});
    const std::string missing = (temp.path() / "gone.zpl").string();
    rows.push_back({missing, "Office", 1, "Raw print failed: cannot open '" + missing + "': No such file or directory (os error 2)"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.document + " on " + row.printer);
        EXPECT_EQ(print(row.document, row.printer, row.copies).error(), row.error);
    }
    // Every refusal above happened before any spooler call.
    EXPECT_TRUE(spooler.log.empty());

    // With the checks passing, a spooler failure on the first call surfaces under the call's own
    // name.
    spooler.failing["OpenPrinterW"] = "The printer name is invalid. (os error 1801)";
    EXPECT_EQ(print(document.string(), "Office", 1).error(),
              "Raw print failed: OpenPrinterW: The printer name is invalid. (os error 1801)");
}

}  // namespace
}  // namespace corvanta
