// The job monitor in virtual time: reading job listings, finding the new job, and following its
// status to the end, a failure or the time limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_world.hpp"
#include "job_monitor.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

TEST(JobListing, ReadsPowerShellShapes) {
    const std::pair<std::string, std::vector<JobId>> cases[] = {
        {"", {}},
        {" \r\n\t", {}},
        {"\xC2\xA0\xE3\x80\x80", {}},  // Unicode white space only
        {"7\r\n", {7}},
        {"[\r\n  3,\r\n  4,\r\n  7\r\n]\r\n", {3, 4, 7}},
        {"12.0", {}},
        {"1e1", {}},
        {"[1, 2.5, \"3\", null, {\"ID\": 5}, 4]", {1, 4}},
        {"-5", {-5}},
        {"4294967297", {1}},  // cut to the low 32 bits
        {"9223372036854775808", {}},
        {"[9223372036854775808, 2]", {2}},
        {"WARNING: slow\r\n5", {}},
        {"{\"ID\": 3}", {}},
        {"\"3\"", {}},
    };
    for (const auto& [output, ids] : cases) EXPECT_EQ(parse_job_ids(output), ids) << output;
}

TEST(JobListing, CommandTextsEscapeThePrinterName) {
    EXPECT_EQ(list_jobs_command("O'Brien \"HQ\""),
              "Get-PrintJob -PrinterName 'O''Brien \"HQ\"' | Select-Object -ExpandProperty ID | ConvertTo-Json");
    EXPECT_EQ(job_status_command("O'Brien", -12), "Get-PrintJob -PrinterName 'O''Brien' -ID -12 | Select-Object JobStatus | ConvertTo-Json");
}

TEST(JobListing, LaunchFailureIsAnEmptyList) {
    FakeWorld world;
    world.add_waiting_job(3);
    world.powershell_missing = true;
    EXPECT_TRUE(list_job_ids("Office", world.environment()).empty());
}

TEST(FollowPrintJob, TheNewJobIsTheFirstOneNotInTheSnapshot) {
    FakeWorld world;
    world.add_waiting_job(3);
    world.add_waiting_job(4);
    world.queue.push_back({7, {"Printing", "Printing"}, true});
    ASSERT_TRUE(follow_print_job("Office", {3, 4}, world.environment()));
    EXPECT_EQ(world.lines(), std::vector<std::string>{"Detected new print job ID: 7. Monitoring status..."});

    FakeWorld other;
    other.queue.push_back({8, {"Printing"}, true});
    other.queue.push_back({7, {"Printing"}, true});
    ASSERT_TRUE(follow_print_job("Office", {}, other.environment()));
    EXPECT_EQ(other.lines().front(), "Detected new print job ID: 8. Monitoring status...");
}

TEST(FollowPrintJob, NoNewJobWithinFiveSecondsCountsAsSuccess) {
    FakeWorld world;
    world.add_waiting_job(3);
    ASSERT_TRUE(follow_print_job("Office", {3}, world.environment()));
    EXPECT_EQ(world.lines(), std::vector<std::string>{
                                 "Job finished too quickly or failed to spool. Assuming success based on command exit code."});
    // Listings at 0, 0.5, ... 4.5 s, the first one at once.
    EXPECT_EQ(world.commands.size(), 10u);
    EXPECT_EQ(world.clock.sleeps, std::vector<Clock::Duration>(10, 500ms));
}

TEST(FollowPrintJob, ADetectionPassBegunBeforeTheLimitRunsToItsEnd) {
    FakeWorld world;
    world.powershell_cost = 300ms;  // each listing takes 0.3 s
    ASSERT_TRUE(follow_print_job("Office", {}, world.environment()));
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
        const auto result = follow_print_job("Office", {}, world.environment());
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

TEST(FollowPrintJob, TimesOutOnlyAfterMoreThanSixtySeconds) {
    for (const std::string output : {"{\"JobStatus\": \"Printing, Retained\"}", "{\"JobStatus\": 4}",
                                     "[{\"JobStatus\": \"Error\"}]", "not json"}) {
        FakeWorld world;
        world.add_waiting_job(9);
        world.raw_status_output = output;  // the job never leaves and never fails
        world.raw_listing_output = "9";
        const auto result = follow_print_job("Office", {}, world.environment());
        EXPECT_EQ(result.error(), "Timed out waiting for print job to complete") << output;
        // Status reads at 0, 1, ... 60 s: exactly 60.0 s is not yet timed out.
        EXPECT_EQ(world.commands.size(), 1u + 61u) << output;
        EXPECT_EQ(world.clock.sleeps, std::vector<Clock::Duration>(61, 1s));
    }
}

// Windows PowerShell 5.1 writes JobStatus as the spooler's flags; read as their names they meet the
// same failure tests as the text PowerShell 7 writes.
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

    struct Case {
        const char* output;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"{\"JobStatus\": 18}", "Print job failed with status: Error, Printing"},
        {"{\"JobStatus\": 274}", "Print job failed with status: Error, Printing, Deleted"},
        {"{\"JobStatus\": 32}", "Print job failed with status: Offline"},
        {"{\"JobStatus\": 8}", std::nullopt},
        {"{\"JobStatus\": 4}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        FakeWorld world;
        world.raw_listing_output = "9";
        world.raw_status_output = c.output;
        const auto result = follow_print_job("Office", {}, world.environment());
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            // Never failing, never leaving: the watch runs to its limit.
            EXPECT_EQ(result.error(), "Timed out waiting for print job to complete");
        }
    }
}

// A status read that overstays its limit says nothing about the job: it is read again, and the
// watch still ends at its own 60 s, never as a success.
TEST(FollowPrintJob, AStatusReadThatTimesOutIsRetried) {
    FakeWorld world;
    world.raw_listing_output = "9";
    world.hanging = {"Get-PrintJob -PrinterName 'Office' -ID 9"};
    const auto result = follow_print_job("Office", {}, world.environment());
    EXPECT_EQ(result.error(), "Timed out waiting for print job to complete");
    // Reads start at 0 s and 31 s and each is stopped at 30 s; the check at 62 s ends the watch.
    EXPECT_EQ(std::count(world.commands.begin(), world.commands.end(),
                         "Get-PrintJob -PrinterName 'Office' -ID 9 | Select-Object JobStatus | ConvertTo-Json"),
              2);
    EXPECT_EQ(world.limits, std::vector<std::chrono::seconds>(3, std::chrono::seconds(30)));
}

TEST(FollowPrintJob, AStatusQueryThatCannotRunEndsWell) {
    FakeWorld world;
    world.raw_listing_output = "-3";
    auto environment = world.environment();
    auto listing_only = environment.powershell;
    environment.powershell = [&](const std::string& command, const PowerShellLimits& limits) -> Result<PowerShellOutput> {
        if (command.find(" -ID ") != std::string::npos) return fail("Access is denied. (os error 5)");
        return listing_only(command, limits);
    };
    EXPECT_TRUE(follow_print_job("Office", {}, environment));
    EXPECT_EQ(world.lines(), std::vector<std::string>{"Detected new print job ID: -3. Monitoring status..."});
}

}  // namespace
}  // namespace corvanta
