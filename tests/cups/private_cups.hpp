// A private CUPS scheduler for tests and benchmarks: Debian's cupsd run as root, listening only on
// a domain socket in a fresh folder with its own configuration, spool, log and backends, and
// CUPS_SERVER pointing at it for this process and its children. Queues deliver to two backends of
// ours: "recorder" writes each job's data and argument list to a folder, "failing" fails the job,
// "stopping" stops the queue and keeps the job, "paperless" keeps the job processing with the
// printer out of paper.
// The destructor stops the scheduler and removes the folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvanta::testing {

struct RecordedJob {
    std::string data;               // the document bytes the backend received
    std::vector<std::string> argv;  // job-id user title copies options [file]
};

class PrivateCups {
public:
    // Throws std::runtime_error (with the scheduler's log) when the scheduler does not come up.
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string socket() const { return (root_ / "cups.sock").string(); }

    // Adds an enabled, accepting raw queue; `backend` is one of the four above. The recorder writes
    // to `folder` when one is given (it must exist; it outlives the scheduler), else to a folder of
    // its own below root(). With {"-P", ppd} among `lpadmin_options` the queue is described by that
    // PPD instead (it should be filterless: no filter programs are installed here). Throws when
    // lpadmin fails.
    void add_queue(const std::string& name, const std::string& backend, const std::vector<std::string>& lpadmin_options = {},
                   const std::optional<std::filesystem::path>& folder = std::nullopt);
    // Runs a CUPS command-line tool (lpadmin, cupsdisable, lp, ...) against this server; throws
    // with its output when it fails.
    std::string run_tool(const std::string& tool, const std::vector<std::string>& args) const;

    // The folder the recorder of `queue` writes to.
    std::filesystem::path recordings(const std::string& queue) const;
    std::optional<RecordedJob> recorded_job(const std::string& queue, int job_id) const;
    std::size_t recorded_job_count(const std::string& queue) const;

    std::string error_log() const;

    // Stops the scheduler with SIGSTOP, as a hung cupsd: it still accepts connections (the kernel
    // queues them) but never answers. thaw() lets it go on; the destructor thaws it too.
    void freeze() const;
    void thaw() const;

private:
    void stop();

    std::filesystem::path root_;
    std::optional<std::string> previous_server_;
    pid_t pid_ = -1;
    std::map<std::string, std::filesystem::path> recordings_;
};

}  // namespace corvanta::testing
