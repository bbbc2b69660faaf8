// corvanta.exe started where its web view cannot be created: no WebView2 runtime (Wine), or a
// broken install without WebView2Loader.dll beside the program. Either way it must report
// "Failed to setup app: ..." on standard error and end with exit status 101, whatever start
// options it was given. A refused command line ends it with status 2 before the web view is tried.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

// The one fatal report's reason, after "Failed to setup app: ", or a failure.
::testing::AssertionResult setup_failure_reason(const corvanta::platform::CapturedOutput& run, std::string& reason) {
    if (run.exit_code != 101)
        return ::testing::AssertionFailure() << "exit status " << run.exit_code << ", stderr: " << run.stderr_bytes;
    const std::string& err = run.stderr_bytes;
    const auto at = err.find("Failed to setup app: ");
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no setup failure in stderr: " << err;
    if (std::count(err.begin(), err.end(), '\n') != 1)
        return ::testing::AssertionFailure() << "expected one line on stderr: " << err;
    if (!run.stdout_bytes.empty()) return ::testing::AssertionFailure() << "stdout: " << run.stdout_bytes;
    reason = err.substr(at + std::string_view("Failed to setup app: ").size());
    return ::testing::AssertionSuccess();
}

struct StartCase {
    const char* name;
    std::vector<std::string> args;
};

class StartWithoutWebView2Runtime : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartWithoutWebView2Runtime, ReportsTheSetupFailureAndExitsWith101) {
    const auto run = corvanta::platform::run_captured(corvanta::testing::helper_program("corvanta").string(),
                                                      GetParam().args);
    ASSERT_TRUE(run.has_value()) << run.error();
    std::string reason;
    ASSERT_TRUE(setup_failure_reason(*run, reason));
    // The reason names what could not start and the HRESULT the loader gave.
    EXPECT_TRUE(reason.starts_with("the WebView2 runtime could not be started: ")) << reason;
    EXPECT_NE(reason.find("(HRESULT 0x"), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(Args, StartWithoutWebView2Runtime,
                         ::testing::Values(StartCase{"none", {}},
                                           StartCase{"options", {"--dashboard", "https://store.example/d?q=\"a\"", "--page=agent"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals come before anything starts, so they are the same without a WebView2 runtime. The
// arguments reach the program through its wide command line, quoted as CommandLineToArgvW reads it.
TEST(StartWithBadOptions, RefusesWithTheReasonAndTheUsageAndExitsWith2) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--dashboard", "http://store.example/default/dashboard"},
         "Refused dashboard address 'http://store.example/default/dashboard': plain http: is accepted only on this computer"},
        {{"--dashboard", "https://st\xc3\xb6re.example/a b"}, "'https://st\xc3\xb6re.example/a b': it holds a space"},
        {{"--page", "printer"}, "unknown page 'printer'"},
        {{"--devtools"}, "unknown argument '--devtools'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto run = corvanta::platform::run_captured(corvanta::testing::helper_program("corvanta").string(), c.args);
        ASSERT_TRUE(run.has_value()) << run.error();
        EXPECT_EQ(run->exit_code, 2u) << run->stderr_bytes;
        EXPECT_NE(run->stderr_bytes.find(c.reason), std::string::npos) << run->stderr_bytes;
        EXPECT_NE(run->stderr_bytes.find("usage: corvanta [--dashboard URL] [--page dashboard|agent]"), std::string::npos)
            << run->stderr_bytes;
    }
}

TEST(StartWithoutLoader, ReportsTheMissingDllAndExitsWith101) {
    corvanta::testing::TempDir dir;
    const auto program = dir.path() / "corvanta.exe";
    std::filesystem::copy_file(corvanta::testing::helper_program("corvanta"), program);
    const auto run = corvanta::platform::run_captured(program.string(), {});
    ASSERT_TRUE(run.has_value()) << run.error();
    std::string reason;
    ASSERT_TRUE(setup_failure_reason(*run, reason));
    EXPECT_TRUE(reason.starts_with("WebView2Loader.dll could not be loaded from ")) << reason;
    EXPECT_NE(reason.find("(os error "), std::string::npos) << reason;
}

}  // namespace
