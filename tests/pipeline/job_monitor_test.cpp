// The job monitor in virtual time: reading job listings, finding our new job among others, and
// following it to the end, a failure, its removal at the limit, or the long wait of a printing job.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_world.hpp"
#include "job_monitor.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

const std::string kListJobs =
    "Get-PrintJob -PrinterName 'Office' | Select-Object ID, DocumentName, JobStatus, PagesPrinted | ConvertTo-Json";
const std::string kStaged = "sp_job_00000000-0000-4000-8000-000000000001.pdf";

std::size_t count_prefix(const std::vector<std::string>& entries, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
}

std::vector<JobId> ids_of(const Result<std::vector<QueuedJob>>& jobs) {
    std::vector<JobId> ids;
    if (jobs) {
        for (const auto& job : *jobs) ids.push_back(job.id);
    }
    return ids;
}

TEST(JobListing, ReadsPowerShellShapes) {
    struct Case {
        std::string output;
        bool readable;
        std::vector<JobId> ids;
    };
    const Case cases[] = {
        {"", true, {}},  // no jobs: ConvertTo-Json prints nothing
        {" \r\n\t", true, {}},
        {"\xC2\xA0\xE3\x80\x80", true, {}},  // Unicode white space only
        {"{\"ID\": 7, \"DocumentName\": \"a.pdf\", \"JobStatus\": \"Printing\", \"PagesPrinted\": 2}\r\n", true, {7}},
        {"[\r\n {\"ID\": 3}, {\"ID\": 4}, {\"ID\": 7}\r\n]\r\n", true, {3, 4, 7}},
        {"[{\"ID\": 1}, {\"ID\": 2.5}, {\"ID\": \"3\"}, {\"ID\": null}, {}, 5, {\"ID\": 4}]", true, {1, 4}},
        {"{\"ID\": -5}", true, {-5}},
        {"{\"ID\": 4294967297}", true, {1}},  // cut to the low 32 bits
        {"{\"ID\": 9223372036854775808}", true, {}},
        {"7", true, {}},  // not the listing's shape
        {"WARNING: slow\r\n{\"ID\": 5}", false, {}},
        {"not json", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto jobs = parse_job_listing(c.output);
        EXPECT_EQ(jobs.has_value(), c.readable);
        EXPECT_EQ(ids_of(jobs), c.ids);
    }
    // Windows PowerShell 5.1 writes JobStatus as the spooler's flags; odd members read as nothing.
    const auto job = parse_job_listing(R"({"ID": 9, "DocumentName": 3, "JobStatus": 18, "PagesPrinted": -1})");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->front(), (QueuedJob{9, "", "Error, Printing", 0}));
}

TEST(JobListing, CommandTextsEscapeThePrinterName) {
    EXPECT_EQ(list_jobs_command("O'Brien \"HQ\""),
              "Get-PrintJob -PrinterName 'O''Brien \"HQ\"' | Select-Object ID, DocumentName, JobStatus, PagesPrinted | "
              "ConvertTo-Json");
    EXPECT_EQ(remove_job_command("O'Brien", -12), "Remove-PrintJob -PrinterName 'O''Brien' -ID -12");
}

// A run that does not end well says nothing about the queue: it is an error, never an empty queue.
TEST(JobListing, OnlyARunThatExitsZeroIsAnAnswer) {
    FakeWorld denied;
    denied.add_waiting_job(3);
    denied.listing_always_fails = true;
    EXPECT_EQ(read_job_listing("Office", denied.environment()).error(), "Get-PrintJob : Access was denied.");
    EXPECT_TRUE(list_job_ids("Office", denied.environment()).empty());  // the snapshot never fails

    FakeWorld missing;
    missing.powershell_missing = true;
    EXPECT_EQ(read_job_listing("Office", missing.environment()).error(),
              "The system cannot find the file specified. (os error 2)");

    FakeWorld garbled;
    garbled.raw_listing_output = "<html>";
    EXPECT_EQ(read_job_listing("Office", garbled.environment()).error(), "the job listing is not JSON");
}

TEST(JobListing, NamesMatchWithoutRegardToCase) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"sp_job_1.pdf", "sp_job_1.pdf", true},
        {"Microsoft Edge - SP_JOB_1.PDF", "sp_job_1.pdf", true},
        {"sp_job_1", "sp_job_1.pdf", false},
        {"sp_job_2.pdf", "sp_job_1.pdf", false},
        {"anything", "", false},
    };
    for (const auto& [document, staged, carries] : cases) EXPECT_EQ(job_carries_name(document, staged), carries) << document;
}

TEST(FollowPrintJob, OurJobIsTheNewOneThatCarriesTheStagedName) {
    struct Case {
        const char* name;
        std::optional<std::string> foreign;  // another program's job, spooled just before ours
        std::string title_prefix;
        JobId followed;
    };
    const Case cases[] = {
        {"alone", std::nullopt, "", 100},
        {"after a foreign job", "Quarterly report.xlsx", "", 101},
        {"titled by its program", "Quarterly report.xlsx", "Microsoft Edge - ", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.add_waiting_job(3);
        world.foreign_document = c.foreign;
        world.print_title_prefix = c.title_prefix;
        world.print_statuses = {"Spooling", "Printing"};
        auto environment = world.environment();
        // The route has just printed the staged file.
        world.verb_exit = 0;
        ASSERT_TRUE(environment.powershell("try { $p = Start-Process -FilePath 'C:\\T\\" + kStaged + "' -Verb PrintTo", {1s}));
        world.log.clear();
        ASSERT_TRUE(follow_print_job("Office", {3}, kStaged, environment));
        EXPECT_EQ(world.lines(), std::vector<std::string>{"Detected new print job ID: " + std::to_string(c.followed) +
                                                          ". Monitoring status..."});
        EXPECT_EQ(count_prefix(world.commands, "Remove-PrintJob"), 0u);  // nobody else's job is touched
        if (c.foreign) {
            ASSERT_EQ(world.queue.size(), 2u);  // the waiting job and the foreign one stay
            EXPECT_EQ(world.queue.back().document, *c.foreign);
        }
    }
}

// Only when no new job carries the name is the first new one taken (a program that titles its
// jobs its own way).
TEST(FollowPrintJob, WithoutTheNameTheFirstNewJobIsFollowed) {
    FakeWorld world;
    world.queue.push_back({8, {"Printing"}, true, "Untitled"});
    world.queue.push_back({7, {"Printing"}, true, "Untitled"});
    ASSERT_TRUE(follow_print_job("Office", {}, kStaged, world.environment()));
    EXPECT_EQ(world.lines().front(), "Detected new print job ID: 8. Monitoring status...");
}

TEST(FollowPrintJob, NoNewJobWithinFiveSecondsCountsAsSuccess) {
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable);
        FakeWorld world;
        world.add_waiting_job(3);
        world.listing_always_fails = !readable;
        ASSERT_TRUE(follow_print_job("Office", {3}, kStaged, world.environment()));
        EXPECT_EQ(world.lines(), std::vector<std::string>{"Job finished too quickly or failed to spool. Assuming "
                                                          "success based on command exit code."});
        // Listings at 0, 0.5, ... 4.5 s, the first one at once.
        EXPECT_EQ(world.commands.size(), 10u);
        EXPECT_EQ(world.clock.sleeps, std::vector<Clock::Duration>(10, 500ms));
    }
}

TEST(FollowPrintJob, ADetectionPassBegunBeforeTheLimitRunsToItsEnd) {
    FakeWorld world;
    world.powershell_cost = 300ms;  // each listing takes 0.3 s
    ASSERT_TRUE(follow_print_job("Office", {}, kStaged, world.environment()));
    // Passes begin at 0, 0.8, ... 4.8 s; the one at 4.8 s ends at 5.1 s.
    EXPECT_EQ(world.commands.size(), 7u);
}

TEST(FollowPrintJob, StatusOutcomes) {
    struct Case {
        std::vector<std::string> statuses;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{"Spooling", "Printing"}, std::nullopt},
        {{"Spooling", "Error, Printing"}, "Print job failed with status: Error, Printing"},
        {{"Spooling", "Offline"}, "Print job failed with status: Offline"},
        {{"Spooling", "Deleted, Printing"}, "Print job failed with status: Deleted, Printing"},
        {{"Spooling", "Deleting", "error", "Printing"}, std::nullopt},  // neither is a failing word
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.queue.push_back({50, {c.statuses.begin(), c.statuses.end()}, true});
        const auto result = follow_print_job("Office", {}, kStaged, world.environment());
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

// A job that has not started printing 60 s after it was found is removed, so that it cannot print
// later, after the server was told the print failed.
TEST(FollowPrintJob, AJobThatDoesNotStartIsRemovedAtTheLimit) {
    struct Case {
        const char* listing;
        std::uint32_t remove_exit;
        std::string error;
    };
    const Case cases[] = {
        {R"({"ID": 9, "JobStatus": "PaperOut"})", 0,
         "Print job 9 did not start within 60 s and was removed from the queue: PaperOut"},
        {R"({"ID": 9, "JobStatus": "Paused, Retained"})", 0,
         "Print job 9 did not start within 60 s and was removed from the queue: Paused, Retained"},
        {R"({"ID": 9, "JobStatus": 8})", 0, "Print job 9 did not start within 60 s and was removed from the queue: Spooling"},
        {R"({"ID": 9, "JobStatus": ""})", 0,
         "Print job 9 did not start within 60 s and was removed from the queue: the queue reports no status for it"},
        {R"({"ID": 9, "JobStatus": "Paused"})", 1,
         "Print job 9 did not start within 60 s and could not be removed from the queue (Remove-PrintJob : Access was "
         "denied.): Paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        FakeWorld world;
        world.raw_listing_output = c.listing;
        world.remove_exit = c.remove_exit;
        const auto result = follow_print_job("Office", {}, kStaged, world.environment());
        EXPECT_EQ(result.error(), c.error);
        // Reads at 0 (detection), 0, 1, ... 60 s: exactly 60.0 s is not yet past the limit.
        EXPECT_EQ(count_prefix(world.commands, kListJobs), 1u + 61u);
        EXPECT_EQ(world.clock.sleeps, std::vector<Clock::Duration>(61, 1s));
        EXPECT_EQ(world.commands.back(), "Remove-PrintJob -PrinterName 'Office' -ID 9");
    }
}

// Reads that fail are asked again, never taken for a job that has left; a job never seen again
// is removed at the limit with the reason.
TEST(FollowPrintJob, StatusReadsThatFailAreRetriedNeverSuccess) {
    struct Case {
        const char* name;
        std::function<Result<PowerShellOutput>()> failing_read;
        std::string reason;
    };
    const Case cases[] = {
        {"exit 1", [] { return Result<PowerShellOutput>(PowerShellOutput{1, "", "Get-PrintJob : Access was denied.\r\n"}); },
         "Get-PrintJob : Access was denied."},
        {"exit 1, nothing said", [] { return Result<PowerShellOutput>(PowerShellOutput{1, "", ""}); }, "exit code: 1"},
        {"cannot start", [] { return Result<PowerShellOutput>(fail("Access is denied. (os error 5)")); },
         "Access is denied. (os error 5)"},
        {"stopped at its limit",
         [] { return Result<PowerShellOutput>(PowerShellOutput{1, "", "", "PowerShell did not finish within 30 s"}); },
         "PowerShell did not finish within 30 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.queue.push_back({100, {"Paused"}, false, kStaged});
        auto environment = world.environment();
        auto real = environment.powershell;
        int listings = 0;
        environment.powershell = [&](const std::string& command, const PowerShellLimits& limits) -> Result<PowerShellOutput> {
            // The detection finds the job; every read after it fails.
            if (command == kListJobs && listings++ > 0) {
                world.commands.push_back(command);
                return c.failing_read();
            }
            return real(command, limits);
        };
        const auto result = follow_print_job("Office", {}, kStaged, environment);
        EXPECT_EQ(result.error(), "Print job 100 did not start within 60 s and was removed from the queue: its status "
                                  "could not be read: " + c.reason);
        EXPECT_EQ(listings, 1 + 61);
    }

    // Two unreadable reads, then a readable one without the job: it has left.
    FakeWorld world;
    world.queue.push_back({100, {"Printing", "Printing"}, true, kStaged});
    world.listing_exits = {0, 1, 1};
    ASSERT_TRUE(follow_print_job("Office", {}, kStaged, world.environment()));
    EXPECT_EQ(count_prefix(world.commands, kListJobs), 5u);
}

// A job that is printing is followed past 60 s, up to 30 minutes, with a line every 30 s.
TEST(FollowPrintJob, APrintingJobIsFollowedPastTheLimit) {
    FakeWorld world;
    std::deque<std::string> statuses(100, "Printing");  // leaves after 100 reads, at 100 s
    world.queue.push_back({100, statuses, true, kStaged, 4});
    ASSERT_TRUE(follow_print_job("Office", {}, kStaged, world.environment()));
    EXPECT_EQ(world.lines(), (std::vector<std::string>{"Detected new print job ID: 100. Monitoring status...",
                                                        "Still printing job 100: 4 page(s) done",
                                                        "Still printing job 100: 4 page(s) done"}));

    // Pages printed count as started even when the status shows no "Printing" (paused mid-way).
    FakeWorld paused;
    std::deque<std::string> paused_statuses(70, "Paused");
    paused.queue.push_back({100, paused_statuses, true, kStaged, 2});
    ASSERT_TRUE(follow_print_job("Office", {}, kStaged, paused.environment()));
    EXPECT_EQ(count_prefix(paused.commands, "Remove-PrintJob"), 0u);

    // Still printing after 30 minutes: the wait ends, and the job is left to finish.
    FakeWorld endless;
    endless.raw_listing_output = R"({"ID": 100, "DocumentName": ")" + kStaged + R"(", "JobStatus": "Printing"})";
    EXPECT_EQ(follow_print_job("Office", {}, kStaged, endless.environment()).error(),
              "Timed out waiting for print job to complete");
    EXPECT_EQ(count_prefix(endless.commands, "Remove-PrintJob"), 0u);
    // 61 s, 91 s, ... 1791 s: one line every 30 s from the limit on.
    EXPECT_EQ(count_prefix(endless.lines(), "Still printing job 100: 0 page(s) done"), 58u);
}

// Windows PowerShell 5.1 writes JobStatus as the spooler's flags; read as their names they meet the
// same tests as the text PowerShell 7 writes.
TEST(FollowPrintJob, NumericStatusesAreTheSpoolersFlags) {
    const std::pair<nlohmann::json, std::string> names[] = {
        {0, ""},
        {8, "Spooling"},
        {18, "Error, Printing"},
        {274, "Error, Printing, Deleted"},
        {4, "Deleting"},
        {8192 | 4096 | 1, "Paused, Complete, Retained"},
        {16384 + 16, "Printing"},  // bits the spooler does not define are left out
        {-2, ""},
        {2.0, ""},
    };
    for (const auto& [flags, text] : names) EXPECT_EQ(job_status_flags_text(flags), text) << flags;

    const std::pair<const char*, std::string> cases[] = {
        {R"({"ID": 9, "JobStatus": 18})", "Print job failed with status: Error, Printing"},
        {R"({"ID": 9, "JobStatus": 32})", "Print job failed with status: Offline"},
        {R"({"ID": 9, "JobStatus": 16})", "Timed out waiting for print job to complete"},  // printing throughout
    };
    for (const auto& [listing, error] : cases) {
        SCOPED_TRACE(listing);
        FakeWorld world;
        world.raw_listing_output = listing;
        EXPECT_EQ(follow_print_job("Office", {}, kStaged, world.environment()).error(), error);
    }
}

}  // namespace
}  // namespace corvanta
