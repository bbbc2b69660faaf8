// The SumatraPDF search: the order of base directories and candidates, and the PATH search, over
// real folders in a scratch directory.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/filesystem.hpp"
#include "sumatra_locator.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

TEST(SumatraBaseDirectories, ProgramDirectoryCurrentDirectoryThenAncestors) {
    const fs::path root = fs::path("/r");
    SumatraSearchStart start;
    start.executable = root / "a/b/c/d/e/f/agent.exe";
    start.current_directory = root / "work";
    // The program's directory and its five nearest ancestors; "/r" would be the sixth.
    EXPECT_EQ(sumatra_base_directories(start), (std::vector<fs::path>{root / "a/b/c/d/e/f", root / "work", root / "a/b/c/d/e",
                                                                      root / "a/b/c/d", root / "a/b/c", root / "a/b",
                                                                      root / "a"}));
}

TEST(SumatraBaseDirectories, EachDirectoryOnceAndTheRootEndsTheWalk) {
    SumatraSearchStart start;
    start.executable = fs::path("/r/a/agent.exe");
    start.current_directory = fs::path("/r");  // an ancestor: not appended a second time
    EXPECT_EQ(sumatra_base_directories(start), (std::vector<fs::path>{"/r/a", "/r", "/"}));

    start.executable.reset();
    start.current_directory = fs::path("/r/x");
    EXPECT_EQ(sumatra_base_directories(start), (std::vector<fs::path>{"/r/x", "/r", "/"}));

    start.current_directory.reset();
    EXPECT_TRUE(sumatra_base_directories(start).empty());
}

TEST(SumatraBaseDirectories, SeparatorsDoNotMakeADirectoryNew) {
    SumatraSearchStart start;
    start.executable = fs::path("/r/a/agent.exe");
    start.current_directory = fs::path("/r//a");
    EXPECT_EQ(sumatra_base_directories(start).size(), 3u);  // /r/a, /r, /
}

class SumatraSearch : public ::testing::Test {
protected:
    testing::TempDir scratch;

    fs::path make_file(const fs::path& relative) {
        const fs::path path = scratch.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "reader";
        return path;
    }
    static std::string canonical(const fs::path& path) { return platform::path_to_text(*platform::canonical_path(path)); }
    SumatraSearchStart start_in(const fs::path& program_dir) {
        SumatraSearchStart start;
        start.executable = scratch.path() / program_dir / "agent.exe";
        fs::create_directories(scratch.path() / program_dir);
        start.current_directory = scratch.path() / "cwd";
        fs::create_directories(*start.current_directory);
        return start;
    }
};

TEST_F(SumatraSearch, FoundBelowTheProgramDirectory) {
    const auto reader = make_file("app/bin/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("app")), canonical(reader));
}

TEST_F(SumatraSearch, FoundThroughAnAncestorOfABuildFolder) {
    const auto reader = make_file("src/app/src-shell/bin/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("src/out/build/x64/release")), canonical(reader));
}

TEST_F(SumatraSearch, CurrentDirectoryComesBeforeAncestors) {
    make_file("tree/bin/sumatra/SumatraPDF.exe");
    const auto in_cwd = make_file("cwd/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("tree/build")), canonical(in_cwd));
}

TEST_F(SumatraSearch, CandidateOrderWithinADirectory) {
    make_file("app/SumatraPDF.exe");
    const auto first = make_file("app/resources/bin/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("app")), canonical(first));
}

TEST_F(SumatraSearch, ADirectoryWithTheReadersNameCounts) {
    fs::create_directories(scratch.path() / "app/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("app")), canonical(scratch.path() / "app/sumatra/SumatraPDF.exe"));
}

TEST_F(SumatraSearch, PathSearchSkipsEmptyPiecesAndKeepsQuotes) {
    const char sep = platform::kPathListSeparator;
    const auto reader = make_file("second/SumatraPDF.exe");
    make_file("quoted/SumatraPDF.exe");
    auto start = start_in("app");
    const std::string first = platform::path_to_text(scratch.path() / "first");
    const std::string second = platform::path_to_text(scratch.path() / "second");
    start.path_variable = std::string(1, sep) + first + sep + sep + second + sep;
    EXPECT_EQ(locate_sumatra(start), canonical(reader));

    start.path_variable = "\"" + platform::path_to_text(scratch.path() / "quoted") + "\"";
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
}

TEST_F(SumatraSearch, NothingAnywhere) {
    auto start = start_in("app");
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
    start.path_variable = platform::path_to_text(scratch.path() / "missing");
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
}

}  // namespace
}  // namespace corvanta
