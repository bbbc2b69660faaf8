// POSIX builds have no Windows spooler; the CUPS print system prints raw data there.
#include "platform/spooler.hpp"

namespace corvanta::platform {
namespace {

// Stands in for the spooler where winspool does not exist. Every job call fails with kAbsent, so
// the first call of a job already fails.
class NoSpooler final : public Spooler {
public:
    Result<void> open_printer(const std::string&) override { return fail(std::string(kAbsent)); }
    Result<std::uint32_t> start_doc(const std::string&) override { return fail(std::string(kAbsent)); }
    Result<void> start_page() override { return fail(std::string(kAbsent)); }
    Result<std::uint32_t> write(std::string_view) override { return fail(std::string(kAbsent)); }
    Result<void> end_page() override { return fail(std::string(kAbsent)); }
    Result<void> end_doc() override { return fail(std::string(kAbsent)); }
    Result<void> cancel_job(std::uint32_t) override { return fail(std::string(kAbsent)); }
    // Closing succeeds because nothing was ever opened, so a caller that closes after a failed
    // open gets no second error.
    Result<void> close_printer() override { return {}; }

private:
    static constexpr std::string_view kAbsent = "the Windows spooler is not available here";
};

}  // namespace

std::unique_ptr<Spooler> system_spooler() { return std::make_unique<NoSpooler>(); }

}  // namespace corvanta::platform
