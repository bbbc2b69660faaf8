// Warm PowerShell hosts and their pool.
#include "powershell_host.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/event_log.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace corvanta {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The loop runs each script in a nested pipeline of its own runspace, in a scope of its own, as
// the console host runs a -Command text: errors merged into the output and both rendered by
// Out-Default, so every text keeps its form and position. The exit code follows the console host:
// "exit N" gives N (the engine leaves it in $LASTEXITCODE), a terminating error 1 (shown as the
// console host shows it: its error record written to the error stream of a pipeline rendered by
// Out-Default, told to keep the invocation it came from so its position and command stay), otherwise $? of
// the last statement, which a line added after the script takes (a line of its own, so no error
// position in the script moves). $Error is cleared so the host does not grow.
constexpr std::string_view kHostLoop = R"ps(& {
    [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
    $corvantaKeep = [System.Management.Automation.ErrorRecord].GetProperty('PreserveInvocationInfoOnce', [Reflection.BindingFlags]'NonPublic,Instance')
    for (;;) {
        $corvantaLine = [Console]::In.ReadLine()
        if ($null -eq $corvantaLine) { break }
        $corvantaFrame = $corvantaLine.Split(' ')
        if ($corvantaFrame.Count -ne 2) { break }
        $corvantaText = [System.Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($corvantaFrame[1]))
        $global:LASTEXITCODE = $null
        $global:CorvantaLastOk = $null
        $Error.Clear()
        $corvantaFailure = $null
        $corvantaRun = [PowerShell]::Create('CurrentRunspace')
        try {
            [void]$corvantaRun.AddScript($corvantaText + "`n" + '$global:CorvantaLastOk = $?', $true)
            $corvantaRun.Commands.Commands[0].MergeMyResults('Error', 'Output')
            [void]$corvantaRun.AddCommand('Out-Default')
            [void]$corvantaRun.Invoke()
        } catch {
            $corvantaFailure = $_.Exception
            if ($corvantaFailure -is [System.Management.Automation.MethodInvocationException] -and $null -ne $corvantaFailure.InnerException) {
                $corvantaFailure = $corvantaFailure.InnerException
            }
        } finally {
            $corvantaRun.Dispose()
        }
        if ($null -ne $global:CorvantaLastOk) {
            $corvantaCode = if ($global:CorvantaLastOk) { 0 } else { 1 }
        } elseif ($null -eq $corvantaFailure -and $null -ne $global:LASTEXITCODE) {
            $corvantaCode = [int]$global:LASTEXITCODE
        } else {
            $corvantaCode = 1
        }
        if ($null -ne $corvantaFailure) {
            if ($corvantaFailure -is [System.Management.Automation.IContainsErrorRecord]) {
                $corvantaRecord = $corvantaFailure.ErrorRecord
            } else {
                $corvantaRecord = [System.Management.Automation.ErrorRecord]::new($corvantaFailure, 'ConsoleHost.ReportException', 'NotSpecified', $null)
            }
            if ($null -ne $corvantaKeep) { $corvantaKeep.SetValue($corvantaRecord, $true) }
            $corvantaRun = [PowerShell]::Create('CurrentRunspace')
            try {
                [void]$corvantaRun.AddScript('[CmdletBinding()] param($record) $PSCmdlet.WriteError($record)', $true).AddArgument($corvantaRecord)
                $corvantaRun.Commands.Commands[0].MergeMyResults('Error', 'Output')
                [void]$corvantaRun.AddCommand('Out-Default')
                [void]$corvantaRun.Invoke()
            } catch {
            } finally {
                $corvantaRun.Dispose()
            }
        }
        [Console]::Out.Write($corvantaFrame[0] + ' ' + $corvantaCode + "`n")
        [Console]::Out.Flush()
        [Console]::Error.Write($corvantaFrame[0] + "`n")
        [Console]::Error.Flush()
    }
})ps";

// Encodes three bytes at a time into four characters of the alphabet, padding a short last group
// with '='.
std::string base64_text(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The number of real bytes in this group; only the last group can have fewer than 3.
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Missing bytes are read as 0 so the 24-bit group is always complete.
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n real bytes give n + 1 characters. For example, "Ma" has n = 2, so three characters
            // are written and then one '='.
            text.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
        }
    }
    return text;
}

// The marker's answer line on standard output: "{marker} {code}\n". Nothing while it is incomplete.
enum class Frame { Incomplete, Complete, Wrong };
// Parses the text that follows the marker on standard output. " 0\n" gives Complete with code 0,
// text without a newline stays Incomplete up to 24 characters, and anything else that does not
// match gives Wrong.
Frame read_exit_line(std::string_view after_marker, std::uint32_t& code) {
    if (after_marker.empty()) return Frame::Incomplete;
    if (after_marker[0] != ' ') return Frame::Wrong;
    const auto end = after_marker.find('\n');
    // A line longer than 24 characters without its newline cannot be an exit line, so waiting
    // longer would not help.
    if (end == std::string_view::npos) return after_marker.size() > 24 ? Frame::Wrong : Frame::Incomplete;
    std::string_view number = after_marker.substr(1, end - 1);
    std::int64_t value = 0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text between the space and the newline has to be a decimal number.
    if (error != std::errc() || rest != number.data() + number.size() || number.empty()) return Frame::Wrong;
    // Windows keeps exit codes as 32-bit values: "exit -1" is 0xffffffff.
    code = static_cast<std::uint32_t>(value);
    return Frame::Complete;
}

// A host process: the pipes are read by two threads into buffers that `ask` looks at.
class ProcessHost final : public PowerShellHost {
public:
    // Starts one reader thread per pipe right away, so the child never blocks writing to a full
    // pipe.
    explicit ProcessHost(platform::PipedChild child) : child_(std::move(child)) {
        output_reader_ = std::thread([this] { drain(true); });
        error_reader_ = std::thread([this] { drain(false); });
    }
    // Killing the child first is what makes the reader threads see end-of-stream, so the joins do
    // not block forever.
    ~ProcessHost() override {
        child_.kill();
        // Once the host and everything it started have ended, both streams end and the readers with them.
        output_reader_.join();
        error_reader_.join();
    }

    // Sends one framed script to the warm host and waits until both streams carry the request's
    // marker, a stream ends, the deadline passes, or the watch function asks to stop.
    HostReply ask(const std::string& command_text, const PowerShellLimits& limits) override {
        {
            std::lock_guard lock(mutex_);
            if (!output_open_ || !error_open_) return ended("the PowerShell host had ended before the request");
            // Leftover bytes between requests would be mixed into this reply, so the host is
            // treated as out of step.
            if (!output_.empty() || !error_.empty()) {
                return out_of_frame("the PowerShell host wrote outside of a request");
            }
        }
        // A fresh random marker for each request keeps the script's own output from matching an
        // end line by chance.
        auto id = platform::new_uuid_v4();
        if (!id) return out_of_frame("no marker for the request: " + id.error());
        const std::string marker = "corvanta-" + *id;
        if (auto sent = child_.write_input(host_request_frame(marker, command_text)); !sent) {
            return ended("the PowerShell host took no request: " + sent.error());
        }
        const auto started = SteadyClock::now();
        const auto deadline = started + limits.time_limit;
        // The watch callback runs at most once per kWatchInterval, no matter how often the readers
        // wake the wait.
        auto next_watch = started + kWatchInterval;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                std::size_t output_end = std::string::npos, error_end = std::string::npos;
                std::uint32_t code = 0;
                Frame frame = Frame::Incomplete;
                // Checked by wait_until on every wake-up. It also fills output_end, error_end,
                // frame and code for the checks below.
                const auto settled = [&] {
                    output_end = output_.find(marker);
                    // On standard error the marker is followed only by a newline, while on
                    // standard output it is followed by " code".
                    error_end = error_.find(marker + "\n");
                    frame = output_end == std::string::npos
                                ? Frame::Incomplete
                                : read_exit_line(std::string_view(output_).substr(output_end + marker.size()), code);
                    return frame == Frame::Wrong || (frame == Frame::Complete && error_end != std::string::npos) ||
                           !output_open_ || !error_open_;
                };
                // Waits until whichever comes first: the deadline or the next watch time.
                changed_.wait_until(lock, std::min(deadline, next_watch), settled);
                if (frame == Frame::Wrong) return out_of_frame("the PowerShell host answered out of frame");
                if (frame == Frame::Complete && error_end != std::string::npos) {
                    HostReply reply;
                    reply.output.exit_code = code;
                    reply.output.stdout_bytes = output_.substr(0, output_end);
                    reply.output.stderr_bytes = error_.substr(0, error_end);
                    // Drops this request's output and its exit line, so the buffer is empty for
                    // the next request.
                    output_.erase(0, output_.find('\n', output_end) + 1);
                    // Drops the error text and the "marker\n" that ended it.
                    error_.erase(0, error_end + marker.size() + 1);
                    return reply;
                }
                if (!output_open_ || !error_open_) {
                    // The lock is released before the kill and the wait for the exit status, so
                    // the reader threads can still take the mutex and finish.
                    lock.unlock();
                    child_.kill();
                    // Passing true appears to wait for the child; a missing status is reported as
                    // exit status 1.
                    const auto status = child_.exit_code(true);
                    return ended("the PowerShell host ended during a request (" +
                                 platform::exit_status_text(status.value_or(1)) + ")");
                }
            }
            const auto now = SteadyClock::now();
            // On a timeout, stopped kills the host and returns whatever output arrived so far.
            if (now >= deadline) return stopped(powershell_timeout_text(limits.time_limit));
            if (now >= next_watch) {
                next_watch = now + kWatchInterval;
                if (limits.watch) {
                    if (auto stop = limits.watch()) return stopped(std::move(*stop));
                }
            }
        }
    }

private:
    static constexpr std::chrono::milliseconds kWatchInterval{100};

    // An empty read means the stream has ended. The matching open flag is cleared and waiters are
    // woken; they treat this as the host having died.
    void drain(bool output) {
        for (;;) {
            std::string bytes = output ? child_.read_output() : child_.read_error();
            std::lock_guard lock(mutex_);
            if (bytes.empty()) {
                (output ? output_open_ : error_open_) = false;
                changed_.notify_all();
                return;
            }
            (output ? output_ : error_).append(bytes);
            changed_.notify_all();
        }
    }

    // Ends the host at a limit: as a run of its own, the output so far and exit code 1.
    HostReply stopped(std::string why) {
        // The host is killed before the buffers are copied, because the host will not be used
        // again.
        child_.kill();
        HostReply reply;
        reply.kind = HostReply::Kind::Stopped;
        std::lock_guard lock(mutex_);
        // The partial stdout and stderr are returned as a normal run with exit code 1, carrying
        // the reason it stopped.
        reply.output = PowerShellOutput{1, output_, error_, std::move(why)};
        return reply;
    }
    HostReply ended(std::string why) {
        // Both failure replies kill the host and carry no output, only the reason.
        child_.kill();
        return {HostReply::Kind::Died, {}, std::move(why)};
    }
    HostReply out_of_frame(std::string why) {
        child_.kill();
        return {HostReply::Kind::OutOfFrame, {}, std::move(why)};
    }

    platform::PipedChild child_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_, error_;
    bool output_open_ = true, error_open_ = true;
    std::thread output_reader_, error_reader_;
};

}  // namespace

std::string_view powershell_host_loop() { return kHostLoop; }

// Builds the command line for the host: no profile, and the loop script passed as base64 of
// UTF-16LE.
std::vector<std::string> powershell_host_arguments() {
    // -EncodedCommand takes UTF-16LE; the loop is ASCII.
    std::string utf16;
    utf16.reserve(kHostLoop.size() * 2);
    for (char c : kHostLoop) {
        // Each ASCII byte followed by a zero byte is its UTF-16LE code unit.
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    return {"-NoProfile", "-EncodedCommand", base64_text(utf16)};
}

// Builds one request line, "marker base64\n". The loop splits it on the single space, and base64
// text contains no spaces or newlines, so any script text fits on one line.
std::string host_request_frame(std::string_view marker, std::string_view command_text) {
    std::string full_text;
    full_text.reserve(kUtf8OutputPrefix.size() + command_text.size());
    // kUtf8OutputPrefix is placed before the caller's script and encoded together with it.
    full_text.append(kUtf8OutputPrefix).append(command_text);
    std::string frame(marker);
    frame.push_back(' ');
    frame.append(base64_text(full_text));
    frame.push_back('\n');
    return frame;
}

// Finds the PowerShell program and starts it running the host loop with piped standard streams.
// Either failure is passed on unchanged.
Result<std::unique_ptr<PowerShellHost>> start_powershell_host() {
    auto program = platform::powershell_program();
    if (!program) return fail(program.error());
    auto child = platform::PipedChild::start(*program, powershell_host_arguments());
    if (!child) return fail(child.error());
    return std::unique_ptr<PowerShellHost>(std::make_unique<ProcessHost>(std::move(*child)));
}

// One pool entry. It is created busy because acquire hands it straight to its caller.
struct PowerShellPool::Slot {
    // A slot is listed in slots_ before its host has started, so it already counts against
    // max_hosts.
    std::unique_ptr<PowerShellHost> host;  // none while it starts
    bool busy = true;
    bool quick = false;  // busy with a quick question
    // The clock time at which the slot was last released; end_idle_hosts compares it with
    // idle_end.
    Clock::Duration idle_since{};
};

PowerShellPool::PowerShellPool(PowerShellHostStarter start, PowerShellRunner own_process, Clock& clock,
                               PowerShellPoolLimits limits)
    : start_(std::move(start)), own_process_(std::move(own_process)), clock_(clock), limits_(limits) {
    // A non-positive interval means no idle checker thread, so hosts are never ended for idleness.
    if (limits_.idle_check_every.count() > 0) {
        idle_checker_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                // No predicate is used. A stopping_ set while end_idle_hosts runs unlocked is
                // still caught by the check after the wait or by the loop condition.
                stop_checking_.wait_for(lock, limits_.idle_check_every);
                if (stopping_) break;
                // The lock is released because end_idle_hosts takes the same mutex itself.
                lock.unlock();
                end_idle_hosts();
                lock.lock();
            }
        });
    }
}

PowerShellPool::~PowerShellPool() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex before the notify, so the checker sees it whether or
        // not it is waiting at that moment.
        stopping_ = true;
    }
    stop_checking_.notify_all();
    if (idle_checker_.joinable()) idle_checker_.join();
}

// Returns a busy slot with a running host, or null when the pool is disabled, full, or cannot
// start a host. A null result sends the caller to a process of its own.
std::shared_ptr<PowerShellPool::Slot> PowerShellPool::acquire(bool quick) {
    std::unique_lock lock(mutex_);
    if (disabled_) return nullptr;
    // A print's question never takes the last host that a quick question could have.
    const auto busy_with_prints =
        static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->busy && !s->quick; }));
    // For example, with max_hosts 3 and 2 hosts busy with non-quick requests, 2 + 1 >= 3 refuses a
    // third, leaving it for a quick question; quick requests skip this check.
    if (!quick && busy_with_prints + 1 >= limits_.max_hosts) return nullptr;
    for (auto& slot : slots_) {
        if (slot->busy) continue;
        slot->busy = true;
        slot->quick = quick;
        return slot;
    }
    // Only when no idle slot exists and there is room for another does a new host get started.
    if (slots_.size() >= limits_.max_hosts) return nullptr;
    auto slot = std::make_shared<Slot>();
    slot->quick = quick;
    slots_.push_back(slot);
    // Starting the process happens outside the lock, so other callers are not held up; the busy
    // slot already reserves its place.
    lock.unlock();
    auto host = start_();
    if (!host) {
        // A host that cannot start disables the pool for good, and the empty slot is dropped.
        release(slot, false);
        give_up("it cannot start: " + host.error(), true);
        return nullptr;
    }
    slot->host = std::move(*host);
    return slot;
}

// With keep set and the pool still enabled, the slot becomes idle with a fresh timestamp.
// Otherwise it leaves slots_ and its host is ended.
void PowerShellPool::release(const std::shared_ptr<Slot>& slot, bool keep) {
    std::unique_ptr<PowerShellHost> ended;
    {
        std::lock_guard lock(mutex_);
        if (keep && !disabled_) {
            slot->busy = false;
            slot->idle_since = clock_.now();
            return;
        }
        ended = std::move(slot->host);
        std::erase(slots_, slot);
    }
    // `ended` is destroyed here, outside the lock: ending a process waits for it.
}

// A failure that is not final counts as one death, and the third death disables the pool. When the
// pool is disabled, its idle slots are dropped, while busy slots are removed later by release.
void PowerShellPool::give_up(const std::string& why, bool for_good) {
    std::vector<std::shared_ptr<Slot>> idle;
    {
        std::lock_guard lock(mutex_);
        if (disabled_) return;
        // deaths_ is never reset here, so the three deaths need not come one after another.
        if (!for_good && ++deaths_ >= 3) for_good = true;
        if (for_good) {
            disabled_ = true;
            for (auto& slot : slots_) {
                // Idle hosts are moved into a vector declared outside the lock, so they are
                // destroyed, and their processes ended, only after the mutex is released.
                if (!slot->busy) idle.push_back(slot);
            }
            std::erase_if(slots_, [](const auto& slot) { return !slot->busy; });
        }
    }
    log_event("PowerShell host given up: " + why +
              (for_good ? "; every script runs in a PowerShell of its own from now on"
                        : "; the script runs in a PowerShell of its own"));
}

// Sends the script to a pooled host unless its route asks for a process of its own or no host can
// be acquired. When a host dies or loses its framing, the same script runs again in a process of
// its own with the time that is left.
Result<PowerShellOutput> PowerShellPool::run(const std::string& command_text, const PowerShellLimits& limits) {
    if (limits.route == PowerShellRoute::OwnProcess) return own_process_(command_text, limits);
    auto slot = acquire(limits.route == PowerShellRoute::QuickQuestion);
    if (!slot) return own_process_(command_text, limits);
    const auto started = clock_.now();
    HostReply reply = slot->host->ask(command_text, limits);
    switch (reply.kind) {
        // Only a clean answer returns the host to the pool; a stopped run has killed its host, so
        // that slot is dropped.
        case HostReply::Kind::Answered: release(slot, true); return std::move(reply.output);
        case HostReply::Kind::Stopped: release(slot, false); return std::move(reply.output);
        case HostReply::Kind::Died:
        case HostReply::Kind::OutOfFrame: break;
    }
    release(slot, false);
    give_up(reply.why, reply.kind == HostReply::Kind::OutOfFrame);
    // The rest of the request's time, in a PowerShell of its own.
    const auto spent = std::chrono::ceil<std::chrono::seconds>(clock_.now() - started);
    PowerShellLimits rest = limits;
    rest.route = PowerShellRoute::OwnProcess;
    rest.time_limit = std::max(limits.time_limit - spent, std::chrono::seconds(1));
    auto output = own_process_(command_text, rest);
    // A run that then overstays was over the request's own limit: its text names that limit.
    if (output && output->stopped && *output->stopped == powershell_timeout_text(rest.time_limit)) {
        output->stopped = powershell_timeout_text(limits.time_limit);
    }
    return output;
}

// Drops every idle slot whose idle time has reached idle_end. Busy slots, including ones whose
// host is still starting, are never chosen.
void PowerShellPool::end_idle_hosts() {
    // Declared outside the lock so that the chosen hosts are destroyed only after the mutex is
    // released, since ending a host waits for its process.
    std::vector<std::shared_ptr<Slot>> ended;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        for (auto& slot : slots_) {
            if (!slot->busy && now - slot->idle_since >= limits_.idle_end) ended.push_back(slot);
        }
        std::erase_if(slots_, [&](const auto& slot) { return std::find(ended.begin(), ended.end(), slot) != ended.end(); });
    }
}

std::size_t PowerShellPool::host_count() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

// Setting CORVANTA_POWERSHELL_HOST to "off" skips the pool completely.
PowerShellRunner pooled_powershell_runner() {
    if (platform::environment_variable("CORVANTA_POWERSHELL_HOST") == "off") return default_powershell_runner();
    PowerShellPoolLimits limits;
    limits.idle_check_every = std::chrono::seconds(15);
    auto pool = std::make_shared<PowerShellPool>(start_powershell_host, default_powershell_runner(), system_clock(), limits);
    // The lambda holds a shared_ptr, so the pool and its idle checker live as long as any copy of
    // the returned runner.
    return [pool](const std::string& text, const PowerShellLimits& run_limits) { return pool->run(text, run_limits); };
}

}  // namespace corvanta
