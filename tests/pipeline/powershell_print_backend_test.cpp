// PowerShellPrintBackend against the fake Windows: the interface hands on the enumeration and the
// chain's texts unchanged, and each print's progress lines go to the sink it was given.
#include <gtest/gtest.h>

#include "fake_world.hpp"
#include "test_support.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

using testing::FakeWorld;

TEST(PowerShellPrintBackend, ListsThePrintersWithTheirStatusWords) {
    FakeWorld world;
    world.printers_json = R"([{"Name":"Office","PrinterStatus":11,"WorkOffline":false},{"Name":"Back","WorkOffline":true}])";
    PowerShellPrintBackend backend(world.environment());
    const auto printers = backend.list_printers();
    ASSERT_TRUE(printers.has_value());
    EXPECT_EQ(*printers, (std::vector<PrinterInfo>{{"Office", "Printing", false}, {"Back", "Offline", false}}));

    world.powershell_missing = true;
    EXPECT_TRUE(backend.list_printers().error().starts_with("Failed to enumerate printers: "));
}

TEST(PowerShellPrintBackend, ProgressGoesToTheSinkOfEachPrint) {
    FakeWorld world;
    world.download_exit = 1;
    PowerShellPrintBackend backend(world.environment());
    std::vector<std::string> seen;
    const auto result =
        print_request(backend, {"https://example.test/a.pdf", "Office", 1}, [&](std::string_view line) { seen.emplace_back(line); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Download failed: " + world.download_stderr);
    EXPECT_EQ(seen, std::vector<std::string>{result.error()});
    EXPECT_TRUE(world.lines().empty());  // not the environment's own output

    // Without a sink the environment's output is used.
    const auto again = print_request(backend, {"https://example.test/a.pdf", "Office", 1}, {});
    ASSERT_FALSE(again.has_value()) << *again;
    EXPECT_EQ(world.lines(), std::vector<std::string>{again.error()});
}

TEST(PowerShellPrintBackend, PrintsThroughTheChain) {
    FakeWorld world;
    PowerShellPrintBackend backend(world.environment());
    EXPECT_EQ(print_request(backend, {"C:\\a.pdf", "Office", 1}, [](std::string_view) {}), "Successfully printed to Office");
    EXPECT_EQ(print_request(backend, {"C:\\a.pdf", "Nowhere", 1}, [](std::string_view) {}).error(),
              "Printer 'Nowhere' not found on this system.");
    EXPECT_EQ(print_request(backend, {"C:\\a.pdf", "Office", 1000}, [](std::string_view) {}).error(),
              "Copy count 1000 is above the limit of 999");
}

// What is no document is refused before any route runs, with the texts of the CUPS print system.
TEST(PowerShellPrintBackend, OnlyANonEmptyRegularFileIsPrinted) {
    testing::TempDir temp;
    const std::string empty = temp.write("empty.pdf", "").string();
    const std::string folder = temp.path().string();
    const std::string missing = (temp.path() / "missing.pdf").string();
    const struct {
        std::string path;
        std::string error_start;
    } rows[] = {
        {empty, "The document is empty: " + empty},
        {folder, "The document is not a regular file: " + folder},
        {missing, "Failed to submit print job: cannot open '" + missing + "': "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        FakeWorld world;
        auto environment = world.environment();
        environment.check_document = nullptr;  // the file system's own answer
        PowerShellPrintBackend backend(environment);
        const auto printed = print_request(backend, {row.path, "Office", 1}, [](std::string_view) {});
        ASSERT_FALSE(printed);
        EXPECT_TRUE(printed.error().starts_with(row.error_start)) << printed.error();
        EXPECT_EQ(world.commands.size(), 1u) << "the printer listing alone: no route ran";
    }
}

}  // namespace
}  // namespace corvanta
