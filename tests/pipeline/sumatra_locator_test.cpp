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

// Each test gets a fresh fixture object and so its own scratch directory; files laid out by one
// test never reach the search in another.
class SumatraSearch : public ::testing::Test {
protected:
    testing::TempDir scratch;

    // Creates every missing parent folder, then writes a short non-empty file; the returned path
    // is absolute, under the scratch directory.
    fs::path make_file(const fs::path& relative) {
        const fs::path path = scratch.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "reader";
        return path;
    }
    // The locator's answer is compared in canonical form; the result of canonical_path is
    // dereferenced without a check, so callers pass only paths the test has created.
    static std::string canonical(const fs::path& path) { return platform::path_to_text(*platform::canonical_path(path)); }
    // Only the program's folder is created, never agent.exe itself, so the search works from the
    // executable's path alone.
    SumatraSearchStart start_in(const fs::path& program_dir) {
        SumatraSearchStart start;
        start.executable = scratch.path() / program_dir / "agent.exe";
        fs::create_directories(scratch.path() / program_dir);
        return start;
    }
};

TEST_F(SumatraSearch, FoundBelowTheProgramDirectory) {
    const auto reader = make_file("app/bin/sumatra/SumatraPDF.exe");
    // The reader sits in bin/sumatra below the program folder "app", one of the places searched
    // from the program's own directory.
    EXPECT_EQ(locate_sumatra(start_in("app")), canonical(reader));
}

// Whoever can write beside an unpacked copy, or into the folder the agent was started from, must
// not choose the program the agent runs.
TEST_F(SumatraSearch, NeverAboveTheProgramNorInTheCurrentDirectory) {
    // Every one of these is in "tree" (the parent of the program folder "tree/app"), at the
    // scratch root, or in an unrelated tree, so the search must return nothing.
    make_file("tree/SumatraPDF.exe");
    make_file("tree/bin/sumatra/SumatraPDF.exe");
    make_file("SumatraPDF.exe");
    make_file("src/app/src-shell/bin/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("tree/app")), std::nullopt);

    // This process, started from a folder that holds readers, with nothing on PATH.
    make_file("cwd/SumatraPDF.exe");
    make_file("cwd/bin/sumatra/SumatraPDF.exe");
    // PATH names a folder that does not exist, so the PATH step adds nothing and only the working
    // directory could supply a reader.
    testing::ScopedEnv path("PATH", platform::path_to_text(scratch.path() / "empty"));
    const fs::path previous = fs::current_path();
    // The working directory is process-wide; it is restored before the check so that later tests
    // do not run inside a folder the fixture removes.
    fs::current_path(scratch.path() / "cwd");
    const auto found = locate_sumatra();
    fs::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}

TEST_F(SumatraSearch, ProgramFilesAfterTheProgramAndBeforePath) {
    const auto installed = make_file("pf/SumatraPDF/SumatraPDF.exe");
    make_file("pf86/SumatraPDF/SumatraPDF.exe");
    const auto on_path = make_file("path/SumatraPDF.exe");
    auto start = start_in("app");
    // The first Program Files entry does not exist and is passed over; "pf" wins over "pf86" only
    // by its place in the list.
    start.program_files = {scratch.path() / "none", scratch.path() / "pf", scratch.path() / "pf86"};
    start.path_variable = platform::path_to_text(on_path.parent_path());
    EXPECT_EQ(locate_sumatra(start), canonical(installed));
    // A reader beside the program outranks Program Files, though the Program Files copy was found
    // a moment before.
    const auto beside = make_file("app/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start), canonical(beside));
    // With Program Files emptied and the copy beside the program removed, PATH is the only source
    // left.
    start.program_files.clear();
    fs::remove(beside);
    EXPECT_EQ(locate_sumatra(start), canonical(on_path));
}

TEST_F(SumatraSearch, CandidateOrderWithinADirectory) {
    make_file("app/SumatraPDF.exe");
    // Within one base directory, resources/bin/sumatra is tried before the bare name beside the
    // program, so this one wins even though both exist.
    const auto first = make_file("app/resources/bin/sumatra/SumatraPDF.exe");
    EXPECT_EQ(locate_sumatra(start_in("app")), canonical(first));
}

TEST_F(SumatraSearch, ADirectoryWithTheReadersNameCounts) {
    // A folder named SumatraPDF.exe under app/sumatra is returned as the reader, so the check is
    // for existence, not for a regular file.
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
    // On Linux this reads ":first::second:"; the leading, doubled and trailing separators give
    // empty pieces that are skipped, "first" does not exist, and "second" is found.
    start.path_variable = std::string(1, sep) + first + sep + sep + second + sep;
    EXPECT_EQ(locate_sumatra(start), canonical(reader));

    // The quotes stay part of the directory name, so the existing "quoted" folder is never
    // matched.
    start.path_variable = "\"" + platform::path_to_text(scratch.path() / "quoted") + "\"";
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
}

TEST_F(SumatraSearch, NothingAnywhere) {
    auto start = start_in("app");
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
    // A PATH entry for a missing folder is not an error; the search just finds nothing.
    start.path_variable = platform::path_to_text(scratch.path() / "missing");
    EXPECT_EQ(locate_sumatra(start), std::nullopt);
}

}  // namespace
}  // namespace corvanta
