// corvanta.exe started where no WebView2 runtime exists (Wine): the window's web view cannot be
// created, so the program must report "Failed to setup app: ..." on standard error and end with
// exit status 101, whatever its command line.
#include <string>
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
    const std::string& err = run->stderr_bytes;
    EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
    // The reason names what could not start, with the HRESULT the loader gave.
    EXPECT_NE(err.find("WebView2"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_EQ(run->stdout_bytes, "");
}

// The program reads no command line: extra arguments change nothing.
INSTANTIATE_TEST_SUITE_P(Args, StartWithoutWebView2Runtime,
                         ::testing::Values(StartCase{"none", {}},
                                           StartCase{"ignored", {"--devtools", "C:\\some file.pdf", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
