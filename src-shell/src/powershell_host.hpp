// Warm PowerShell hosts: a Windows PowerShell that stays running and answers the print system's
// scripts one after another, instead of a new PowerShell (0.25 s to several seconds to start) per
// script. The pool keeps a few of them; every answer means what a run of its own would have given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/clock.hpp"
#include "powershell_runner.hpp"

namespace corvanta {

// What one request to a host came to.
struct HostReply {
    enum class Kind {
        Answered,    // the script ran to its end: `output` as `powershell -NoProfile -Command` gives it
        Stopped,     // past its time limit, or stopped by its watch: the host was ended; `output.stopped` says why
        Died,        // the host ended during the request (`why`)
        OutOfFrame,  // the host answered in a form the agent did not ask for (`why`); it was ended
    };
    Kind kind = Kind::Answered;
    PowerShellOutput output;
    std::string why;
};

// One warm PowerShell, asked one script at a time. Destroying it ends the process.
class PowerShellHost {
public:
    virtual ~PowerShellHost() = default;
    virtual HostReply ask(const std::string& command_text, const PowerShellLimits& limits) = 0;
};

using PowerShellHostStarter = std::function<Result<std::unique_ptr<PowerShellHost>>()>;

// The host's own loop, in PowerShell. It reads one request line at a time from standard input,
// "{marker} {script as base64 of UTF-8}", runs the script as the console host runs a -Command text
// (errors merged into Out-Default, a terminating error shown as the console host shows it), then
// writes "{marker} {exit code}\n" to standard output and "{marker}\n" to standard error. The marker
// is fresh and random for every request, so no output of a script can end its answer early.
std::string_view powershell_host_loop();

// "-NoProfile", "-EncodedCommand" and the loop as base64 of UTF-16LE: the loop travels on the
// command line and is never a file on disk.
std::vector<std::string> powershell_host_arguments();

// One request line.
std::string host_request_frame(std::string_view marker, std::string_view command_text);

// Starts Windows PowerShell (platform::powershell_program()) running the host loop, in a job
// object that ends it with the agent. The error is the launch failure's text form.
Result<std::unique_ptr<PowerShellHost>> start_powershell_host();

struct PowerShellPoolLimits {
    std::size_t max_hosts = 4;
    std::chrono::seconds idle_end{5 * 60};
    // How often the production pool looks for idle hosts to end; zero: only when asked (tests).
    std::chrono::seconds idle_check_every{0};
};

// Hosts started on first use and kept while the agent runs. A request never waits for a host: it
// takes an idle one, starts a new one (up to `max_hosts`; a print's questions leave the last one
// to the quick questions a page waits on), or runs in a PowerShell of its own. A request past its
// limit ends its host and gets the time-limit text; a host that dies or answers out of frame is
// given up (one log line says why) and the request runs again in a PowerShell of its own, which
// every script the hosts answer may (listings, job reads, removal, download). A host that cannot
// start, answers out of frame, or dies three times, ends the hosting for the pool's lifetime.
class PowerShellPool {
public:
    PowerShellPool(PowerShellHostStarter start, PowerShellRunner own_process, Clock& clock, PowerShellPoolLimits limits = {});
    ~PowerShellPool();
    PowerShellPool(const PowerShellPool&) = delete;
    PowerShellPool& operator=(const PowerShellPool&) = delete;

    Result<PowerShellOutput> run(const std::string& command_text, const PowerShellLimits& limits);
    // Ends the hosts that have been idle for `idle_end`.
    void end_idle_hosts();
    // Hosts running or starting.
    std::size_t host_count();

private:
    struct Slot;
    std::shared_ptr<Slot> acquire(bool quick);
    void release(const std::shared_ptr<Slot>& slot, bool keep);
    void give_up(const std::string& why, bool for_good);

    PowerShellHostStarter start_;
    PowerShellRunner own_process_;
    Clock& clock_;
    PowerShellPoolLimits limits_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
    int deaths_ = 0;
    bool disabled_ = false;
    std::condition_variable stop_checking_;
    bool stopping_ = false;
    std::thread idle_checker_;
};

// The print system's runner: "CORVANTA_POWERSHELL_HOST=off" in the environment gives a PowerShell
// of its own for every script, as default_powershell_runner(); otherwise a pool of warm hosts.
PowerShellRunner pooled_powershell_runner();

}  // namespace corvanta
