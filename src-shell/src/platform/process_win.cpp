// Child processes on Windows: CreateProcessW with a quoted command line and no console window,
// pipes drained by two readers so neither stream can fill up and stall the child, captured runs in
// a job object so a run that overstays is killed with everything it started.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/win_handle.hpp"

namespace corvanta::platform {
namespace {

// Inheritable handles exist from their creation until the parent closes its copies after
// CreateProcessW. Any process created by another thread in that window would inherit them too and
// keep this run's pipes open past its child's exit, so creation is serialised.
std::mutex& creation_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<std::wstring> command_line(const std::string& program, const std::vector<std::string>& args) {
    if (auto ok = check_no_nul(program, args); !ok) return fail(ok.error());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return win::to_wide(quote_windows_command_line(all));
}

void read_all(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD got = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once the child's end is closed: the end of the stream.
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

// An inheritable duplicate of one of this process's standard handles (or none when it has none).
win::Handle inheritable_std_handle(DWORD which) {
    HANDLE source = ::GetStdHandle(which);
    win::Handle copy;
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return copy;
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), copy.put(), 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        copy.reset();
    }
    return copy;
}

// Creates the process with the given standard handles (which must be inheritable); a null
// `application` lets the system's executable search find the command line's program. Every child
// gets CREATE_NO_WINDOW: the agent is a GUI program, and a console program it starts would
// otherwise get a console window of its own that takes the keyboard focus. With a `job`, the child
// is created suspended and runs only once it is in the job, so nothing it starts can escape it.
// Called with creation_mutex() held.
Result<win::Handle> start_process(const wchar_t* application, std::wstring& line, HANDLE in, HANDLE out, HANDLE err,
                                  HANDLE job = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | (job ? CREATE_SUSPENDED : 0);
    if (!::CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) {
        return fail(last_os_error_text());
    }
    win::Handle process(info.hProcess), thread(info.hThread);
    if (job) {
        if (!::AssignProcessToJobObject(job, process.get())) {
            auto error = last_os_error_text();
            ::TerminateProcess(process.get(), 1);
            return fail(error);
        }
        if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            auto error = last_os_error_text();
            ::TerminateJobObject(job, 1);
            return fail(error);
        }
    }
    return process;
}

// A job whose processes all die when its last handle closes, so not even a crash of the agent
// leaves a run's processes behind.
Result<win::Handle> kill_on_close_job() {
    win::Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return fail(last_os_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail(last_os_error_text());
    }
    return job;
}

// Lets the job's remaining processes live on once its handle closes: a run that ended by itself
// may have handed a document to a program that is still printing (the print verb's reader).
void release_job(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The application name CreateProcessW gets for `program`: its path when it has a directory, so it
// is started from exactly there and never searched for; empty for a bare name, which the system's
// executable search finds.
std::wstring application_name(const std::string& program) {
    return program.find_first_of("\\/:") != std::string::npos ? win::to_wide(program) : std::wstring();
}

const wchar_t* or_null(const std::wstring& application) { return application.empty() ? nullptr : application.c_str(); }

std::uint32_t exit_code_of(HANDLE process) {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return code;
}

}  // namespace

Result<std::string> powershell_program() {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return fail("the system folder is unknown: " + last_os_error_text());
    return win::to_utf8(std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

Result<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                    const RunLimits& limits) {
    auto line = command_line(program, args);
    if (!line) return fail(line.error());
    const std::wstring application = application_name(program);
    auto job = kill_on_close_job();
    if (!job) return fail(job.error());
    win::Handle out_read, out_write, err_read, err_write, process;
    win::FileHandle input;
    {
        std::lock_guard lock(creation_mutex());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!::CreatePipe(out_read.put(), out_write.put(), &inherit, 0)) return fail(last_os_error_text());
        if (!::CreatePipe(err_read.put(), err_write.put(), &inherit, 0)) return fail(last_os_error_text());
        ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
        // Standard input is the NUL device: the child reads end of input at once.
        input.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr));
        if (!input) return fail(last_os_error_text());

        auto started = start_process(or_null(application), *line, input.get(), out_write.get(), err_write.get(), job->get());
        if (!started) return fail(started.error());
        process = std::move(*started);
        out_write.reset();
        err_write.reset();
        input.reset();
    }
    CapturedOutput output;
    std::atomic<int> open_streams{2};
    {
        std::jthread error_reader([&] {
            read_all(err_read.get(), output.stderr_bytes);
            --open_streams;
        });
        std::jthread output_reader([&] {
            read_all(out_read.get(), output.stdout_bytes);
            --open_streams;
        });
        // The run ends when the process has exited and both streams have ended (a process it
        // started may hold them longer), or when a limit is reached: then the whole job is killed,
        // which closes every writer of the pipes and so ends the readers too.
        using SteadyClock = std::chrono::steady_clock;
        const auto started = SteadyClock::now();
        auto next_watch = started + limits.watch_interval;
        bool killed = false;
        for (;;) {
            const bool exited = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
            if (exited && open_streams == 0) break;
            const auto now = SteadyClock::now();
            if (limits.time_limit && now - started >= *limits.time_limit) {
                output.timed_out = true;
                killed = true;
            } else if (limits.watch && now >= next_watch) {
                next_watch = now + limits.watch_interval;
                if (auto stop = limits.watch()) {
                    output.watch_stop = std::move(stop);
                    killed = true;
                }
            }
            if (killed) {
                ::TerminateJobObject(job->get(), 1);
                ::WaitForSingleObject(process.get(), INFINITE);
                break;
            }
            if (exited) {
                ::Sleep(10);
            } else {
                ::WaitForSingleObject(process.get(), 10);
            }
        }
        // jthreads join here: after a kill the pipes' writers are gone, so both readers end.
        if (!killed) release_job(job->get());
    }
    if (output.timed_out || output.watch_stop) {
        output.exit_code = 1;
        return output;
    }
    output.exit_code = exit_code_of(process.get());
    return output;
}

struct Child::State {
    win::Handle process;
    bool exited = false;
    std::uint32_t exit_code = 0;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args) {
    auto line = command_line(program, args);
    if (!line) return fail(line.error());
    const std::wstring application = application_name(program);
    auto state = std::make_unique<State>();
    {
        std::lock_guard lock(creation_mutex());
        win::Handle in = inheritable_std_handle(STD_INPUT_HANDLE);
        win::Handle out = inheritable_std_handle(STD_OUTPUT_HANDLE);
        win::Handle err = inheritable_std_handle(STD_ERROR_HANDLE);
        auto started = start_process(or_null(application), *line, in.get(), out.get(), err.get());
        if (!started) return fail(started.error());
        state->process = std::move(*started);
    }
    return Child(std::move(state));
}

Result<std::optional<std::uint32_t>> Child::try_wait() {
    if (state_->exited) return std::optional<std::uint32_t>(state_->exit_code);
    switch (::WaitForSingleObject(state_->process.get(), 0)) {
        case WAIT_OBJECT_0:
            state_->exited = true;
            state_->exit_code = exit_code_of(state_->process.get());
            return std::optional<std::uint32_t>(state_->exit_code);
        case WAIT_TIMEOUT: return std::optional<std::uint32_t>();
        default: return fail(last_os_error_text());
    }
}

Result<void> Child::terminate() {
    if (state_->exited) return {};
    if (!::TerminateProcess(state_->process.get(), 1)) return fail(last_os_error_text());
    return {};
}

struct PipedChild::State {
    win::Handle job, process, input, output, error;
};

PipedChild::PipedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;

PipedChild::~PipedChild() {
    if (!state_) return;
    kill();
    ::WaitForSingleObject(state_->process.get(), INFINITE);
}

Result<PipedChild> PipedChild::start(const std::string& program, const std::vector<std::string>& args) {
    auto line = command_line(program, args);
    if (!line) return fail(line.error());
    const std::wstring application = application_name(program);
    auto job = kill_on_close_job();
    if (!job) return fail(job.error());
    auto state = std::make_unique<State>();
    state->job = std::move(*job);
    win::Handle in_read, out_write, err_write;
    {
        std::lock_guard lock(creation_mutex());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!::CreatePipe(in_read.put(), state->input.put(), &inherit, 0)) return fail(last_os_error_text());
        if (!::CreatePipe(state->output.put(), out_write.put(), &inherit, 0)) return fail(last_os_error_text());
        if (!::CreatePipe(state->error.put(), err_write.put(), &inherit, 0)) return fail(last_os_error_text());
        // The agent's ends stay with the agent: a child that inherited one would keep a stream open.
        ::SetHandleInformation(state->input.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(state->output.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(state->error.get(), HANDLE_FLAG_INHERIT, 0);
        auto started =
            start_process(or_null(application), *line, in_read.get(), out_write.get(), err_write.get(), state->job.get());
        if (!started) return fail(started.error());
        state->process = std::move(*started);
    }
    return PipedChild(std::move(state));
}

Result<void> PipedChild::write_input(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(state_->input.get(), bytes.data(), chunk, &wrote, nullptr)) return fail(last_os_error_text());
        bytes.remove_prefix(wrote);
    }
    return {};
}

namespace {
std::string read_some(HANDLE pipe) {
    char buffer[65536];
    DWORD got = 0;
    // ERROR_BROKEN_PIPE once every writer has ended: the end of the stream. A write of no bytes
    // reads as a success with none, which is not the end.
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
        if (got > 0) return std::string(buffer, got);
    }
    return {};
}
}  // namespace

std::string PipedChild::read_output() { return read_some(state_->output.get()); }
std::string PipedChild::read_error() { return read_some(state_->error.get()); }

void PipedChild::kill() { ::TerminateJobObject(state_->job.get(), 1); }

std::optional<std::uint32_t> PipedChild::exit_code(bool wait) {
    if (::WaitForSingleObject(state_->process.get(), wait ? INFINITE : 0) != WAIT_OBJECT_0) return std::nullopt;
    return exit_code_of(state_->process.get());
}

}  // namespace corvanta::platform
