// The pool of warm PowerShell hosts on a virtual clock, with hosts that answer as each test directs:
// which requests reach a host, when hosts start and end, and what a request gets when its host
// fails. The real host and its frames are tested through PowerShell 7 (integration/powershell_test).
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

#include "core/event_log.hpp"
#include "fake_world.hpp"
#include "powershell_host.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// One request as a host or the own-process runner received it. The test keeps the limits too, so
// it can check values the pool works out, such as the 6 s left over for a run of its own.
struct Recorded {
    std::string text;
    PowerShellLimits limits;
};

// Hosts whose replies come from a list (then "answer {text}" on standard output, exit code 0).
class PoolWorld {
public:
    // The pool may log from the threads started by std::async, so each line is appended under the
    // mutex. The destructor clears the sink because the lambda captures this.
    PoolWorld() {
        set_event_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        });
    }
    ~PoolWorld() { set_event_log_sink({}); }

    class Host final : public PowerShellHost {
    public:
        explicit Host(PoolWorld& world) : world_(world) {}
        // Each host the pool ends, whether idle, past its limit or given up, is counted here. That
        // lets tests see ending apart from starting.
        ~Host() override {
            std::lock_guard lock(world_.mutex);
            ++world_.ended;
        }
        // The request is recorded and the next scripted reply is taken under the lock. The reply
        // then runs after the lock is released, because a reply may block on a future or advance
        // the clock. Running it under the lock would stop the other hosts and the own-process
        // runner from recording. With no scripted reply left, the host answers exit code 0 and
        // "answer " plus the text.
        HostReply ask(const std::string& text, const PowerShellLimits& limits) override {
            std::function<HostReply()> scripted;
            {
                std::lock_guard lock(world_.mutex);
                world_.asked.push_back({text, limits});
                if (!world_.replies.empty()) {
                    scripted = std::move(world_.replies.front());
                    world_.replies.pop_front();
                }
            }
            if (scripted) return scripted();
            return {HostReply::Kind::Answered, {0, "answer " + text, "", std::nullopt}, ""};
        }

    private:
        PoolWorld& world_;
    };

    // Each call replaces any earlier pool. The first lambda starts a host: it counts every attempt
    // and fails with start_error when that is set. The second lambda runs a script in a PowerShell
    // of its own and answers "own " plus the text. Both take the mutex because the pool may call
    // them from several threads. Passing the virtual clock lets tests drive idle ends and time
    // limits.
    PowerShellPool& pool(PowerShellPoolLimits limits = {}) {
        pool_.emplace(
            [this]() -> Result<std::unique_ptr<PowerShellHost>> {
                std::lock_guard lock(mutex);
                ++started;
                if (start_error) return fail(*start_error);
                return std::unique_ptr<PowerShellHost>(std::make_unique<Host>(*this));
            },
            [this](const std::string& text, const PowerShellLimits& limits) -> Result<PowerShellOutput> {
                std::lock_guard lock(mutex);
                own_process.push_back({text, limits});
                return PowerShellOutput{0, "own " + text, "", std::nullopt};
            },
            clock, limits);
        return *pool_;
    }

    // This guards replies, the counters, the recorded requests and the log.
    std::mutex mutex;
    testing::VirtualClock clock;
    // Replies are used front first, one per request that reaches a host, whichever host that is.
    std::deque<std::function<HostReply()>> replies;
    std::optional<std::string> start_error;
    int started = 0, ended = 0;
    std::vector<Recorded> asked, own_process;
    std::vector<std::string> log;

private:
    // This is declared last, so it is destroyed first. The hosts it owns lock the mutex and bump
    // the ended counter from their destructors, so those members must still exist at that point.
    std::optional<PowerShellPool> pool_;
};

// This builds the limits with the given time, a default middle member and the route, which is
// Question unless given.
PowerShellLimits limits(std::chrono::seconds time, PowerShellRoute route = PowerShellRoute::Question) {
    return {time, {}, route};
}

// Three requests in turn reuse one started host. An empty log shows that no host was given up.
TEST(PowerShellPool, OneHostAnswersOneQuestionAfterAnother) {
    PoolWorld world;
    auto& pool = world.pool();
    for (const char* text : {"Get-Printer", "Get-PrintJob -PrinterName 'A'", "Remove-PrintJob -PrinterName 'A' -ID 3"}) {
        auto output = pool.run(text, limits(10s));
        ASSERT_TRUE(output.has_value());
        EXPECT_EQ(output->stdout_bytes, std::string("answer ") + text);
    }
    EXPECT_EQ(world.started, 1);
    EXPECT_EQ(world.asked.size(), 3u);
    EXPECT_TRUE(world.own_process.empty());
    EXPECT_TRUE(world.log.empty());
}

// The print verb hands the document to a reader that may still be printing: never in a host.
TEST(PowerShellPool, TheVerbRunsInAPowerShellOfItsOwn) {
    PoolWorld world;
    auto& pool = world.pool();
    EXPECT_EQ(pool.run("verb", limits(30s, PowerShellRoute::OwnProcess))->stdout_bytes, "own verb");
    EXPECT_EQ(world.started, 0);
    ASSERT_EQ(world.own_process.size(), 1u);
    EXPECT_EQ(world.own_process[0].limits.time_limit, 30s);
}

// What a request gets when its host fails, and what becomes of the hosting.
TEST(PowerShellPool, FailingHosts) {
    // Each case scripts only the first requests; later ones get default answers. In "three
    // deaths", requests 1 to 3 each start a host that dies and then run on their own. Requests 4
    // and 5 go straight to their own runs, which gives 3 starts and 5 own runs. The third log line
    // says "from now on".
    const auto died = [] { return HostReply{HostReply::Kind::Died, {}, "the PowerShell host ended during a request (exit code: 9)"}; };
    struct Case {
        const char* name;
        std::vector<std::function<HostReply()>> replies;
        std::optional<std::string> start_error;
        int requests;
        std::string first_answer;
        std::optional<std::string> first_stopped;
        int starts;
        int own_runs;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"past its limit: the host is ended, the next request starts another",
         {[] { return HostReply{HostReply::Kind::Stopped, {1, "so far", "", "PowerShell did not finish within 10 s"}, ""}; }},
         std::nullopt, 2, "so far", "PowerShell did not finish within 10 s", 2, 0, {}},
        {"a host that dies: the request runs on its own, the next one gets a new host",
         {died}, std::nullopt, 2, "own q", std::nullopt, 2, 1,
         {"PowerShell host given up: the PowerShell host ended during a request (exit code: 9); the script runs in a "
          "PowerShell of its own"}},
        {"three deaths end the hosting",
         {died, died, died}, std::nullopt, 5, "own q", std::nullopt, 3, 5,
         {"PowerShell host given up: the PowerShell host ended during a request (exit code: 9); the script runs in a "
          "PowerShell of its own",
          "PowerShell host given up: the PowerShell host ended during a request (exit code: 9); the script runs in a "
          "PowerShell of its own",
          "PowerShell host given up: the PowerShell host ended during a request (exit code: 9); every script runs in a "
          "PowerShell of its own from now on"}},
        {"an answer out of frame ends the hosting at once",
         {[] { return HostReply{HostReply::Kind::OutOfFrame, {}, "the PowerShell host answered out of frame"}; }},
         std::nullopt, 3, "own q", std::nullopt, 1, 3,
         {"PowerShell host given up: the PowerShell host answered out of frame; every script runs in a PowerShell of "
          "its own from now on"}},
        {"a host that cannot start is not tried again",
         {}, "The system cannot find the file specified. (os error 2)", 3, "own q", std::nullopt, 1, 3,
         {"PowerShell host given up: it cannot start: The system cannot find the file specified. (os error 2); every "
          "script runs in a PowerShell of its own from now on"}},
    };
    // A fresh world per case keeps every count starting at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoolWorld world;
        world.replies.assign(c.replies.begin(), c.replies.end());
        world.start_error = c.start_error;
        auto& pool = world.pool();
        auto first = pool.run("q", limits(10s));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->stdout_bytes, c.first_answer);
        EXPECT_EQ(first->stopped, c.first_stopped);
        // After the first request, the later ones only have to succeed; the counts below show
        // where they went.
        for (int n = 1; n < c.requests; ++n) ASSERT_TRUE(pool.run("q", limits(10s)).has_value());
        EXPECT_EQ(world.started, c.starts);
        EXPECT_EQ(world.own_process.size(), static_cast<std::size_t>(c.own_runs));
        EXPECT_EQ(world.log, c.log);
    }
}

// A host that died after 4 of the request's 10 s leaves 6 s to the PowerShell of its own.
TEST(PowerShellPool, TheRunOfItsOwnGetsTheRestOfTheTime) {
    // Advancing the clock inside ask makes the host's run take 4 s of the request's 10 s. The
    // own-process run then gets 10 − 4 = 6 s.
    PoolWorld world;
    world.replies.push_back([&] {
        world.clock.advance(4s);
        return HostReply{HostReply::Kind::Died, {}, "gone"};
    });
    auto& pool = world.pool();
    ASSERT_TRUE(pool.run("q", limits(10s)).has_value());
    ASSERT_EQ(world.own_process.size(), 1u);
    EXPECT_EQ(world.own_process[0].limits.time_limit, 6s);
    EXPECT_EQ(world.own_process[0].limits.route, PowerShellRoute::OwnProcess);
}

TEST(PowerShellPool, AnIdleHostEndsAfterFiveMinutes) {
    PoolWorld world;
    auto& pool = world.pool();
    ASSERT_TRUE(pool.run("q", limits(10s)).has_value());
    // At 5 min − 1 s the host is kept. The run that follows restarts its idle time, so after
    // another 5 min − 1 s nothing has ended. One more second reaches exactly 5 min, and the host
    // is ended.
    world.clock.advance(5min - 1s);
    pool.end_idle_hosts();
    EXPECT_EQ(pool.host_count(), 1u);
    ASSERT_TRUE(pool.run("q", limits(10s)).has_value());  // used again: idle from now
    world.clock.advance(5min - 1s);
    pool.end_idle_hosts();
    EXPECT_EQ(world.ended, 0);
    world.clock.advance(1s);
    pool.end_idle_hosts();
    EXPECT_EQ(pool.host_count(), 0u);
    EXPECT_EQ(world.ended, 1);
    // With no host left, the next request has to start a second one.
    ASSERT_TRUE(pool.run("q", limits(10s)).has_value());
    EXPECT_EQ(world.started, 2);
}

// Three print questions in hosts that do not answer yet: a fourth print question runs on its own,
// a quick question still gets a host at once, and a fifth request of either kind runs on its own.
TEST(PowerShellPool, QuickQuestionsNeverWaitBehindAPrintsQuestions) {
    // The shared future releases all three blocked replies at once. The latch makes sure all three
    // hosts are inside ask before the test sends its own requests.
    PoolWorld world;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    testing::Latch holding(3);
    for (int n = 0; n < 3; ++n) {
        world.replies.push_back([&, released] {
            holding.count_down();
            released.wait();
            return HostReply{HostReply::Kind::Answered, {0, "print question", "", std::nullopt}, ""};
        });
    }
    auto& pool = world.pool();
    std::vector<std::future<Result<PowerShellOutput>>> prints;
    for (int n = 0; n < 3; ++n) prints.push_back(std::async(std::launch::async, [&] { return pool.run("job", limits(10s)); }));
    holding.wait();
    // A fourth Question request, with three hosts busy, runs on its own. A QuickQuestion still
    // starts a fourth host, which is why started is 4. After the release all four hosts remain
    // pooled.
    EXPECT_EQ(pool.run("job", limits(10s))->stdout_bytes, "own job");
    EXPECT_EQ(pool.run("Get-Printer", limits(10s, PowerShellRoute::QuickQuestion))->stdout_bytes, "answer Get-Printer");
    EXPECT_EQ(world.started, 4);
    release.set_value();
    for (auto& print : prints) EXPECT_EQ(print.get()->stdout_bytes, "print question");
    EXPECT_EQ(pool.host_count(), 4u);
    EXPECT_EQ(world.own_process.size(), 1u);
}

}  // namespace
}  // namespace corvanta
