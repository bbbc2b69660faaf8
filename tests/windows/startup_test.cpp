// corvanta.exe started where no WebView2 runtime exists (Wine): the window's web view cannot be
// created, so the program must report "Failed to setup app: ..." on standard error and end with
// exit status 101, whatever its command line.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

struct StartCase {
    const char* name;
    std::vector<std::string> args;
};

class StartWithoutWebView2Runtime : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartWithoutWebView2Runtime, ReportsTheSetupFailureAndExitsWith101) {
    const auto run = corvanta::platform::run_captured(corvanta::testing::helper_program("corvanta").string(),
                                                      GetParam().args);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->exit_code, 101u) << "stderr: " << run->stderr_bytes;
    // One fatal report: the message, then the reason, which names what could not start and the
    // HRESULT the loader gave.
    const std::string& err = run->stderr_bytes;
    const auto at = err.find("Failed to setup app: ");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string reason = err.substr(at + std::string_view("Failed to setup app: ").size());
    EXPECT_TRUE(reason.starts_with("the WebView2 runtime")) << err;
    EXPECT_NE(reason.find("(HRESULT 0x"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(run->stdout_bytes, "");
}

// The program reads no command line: extra arguments change nothing.
INSTANTIATE_TEST_SUITE_P(Args, StartWithoutWebView2Runtime,
                         ::testing::Values(StartCase{"none", {}},
                                           StartCase{"ignored", {"--devtools", "C:\\some file.pdf", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
