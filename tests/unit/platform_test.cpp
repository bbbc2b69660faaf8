// Platform facts the pipeline relies on: identifiers, folders, files, OS error texts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/unique_resource.hpp"
#include "test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace corvanta::platform {
namespace {

// A resource kind whose empty value is -1, so 0 is a real value; closing records the value.
std::vector<int> g_closed;
// Each close is appended to the shared list, so the test can check afterwards both which values
// were closed and in what order.
void record_close(int value) { g_closed.push_back(value); }
// The empty value is -1 rather than 0, so a wrapper that holds 0 must still count as holding
// something and must be closed.
constexpr int no_value() { return -1; }
using Owned = UniqueResource<int, record_close, no_value>;

// The expected close order {7, 0, 3, 9} traces as follows. Moving a value into `assigned` closes
// its 7. `put()` closes the 0 it took. `reset()` closes the 3. Leaving the scope closes the 9 left
// in `assigned`. The other wrappers are empty by then, and the released 5 is never closed.
TEST(UniqueResource, ClosesEachValueOnceAndNeverTheEmptyOne) {
    // `g_closed` is global and outlives the test, so it is emptied first to keep earlier runs from
    // showing up in the final comparison.
    g_closed.clear();
    {
        Owned zero(0);  // a real value of this kind
        EXPECT_TRUE(zero);
        // Moving out transfers the 0 without closing it; the source is left holding the empty
        // value -1.
        Owned moved(std::move(zero));
        EXPECT_FALSE(zero);  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
        Owned assigned(7);
        assigned = std::move(moved);  // closes 7, takes 0
        EXPECT_EQ(assigned.get(), 0);
        *assigned.put() = 9;  // closes 0 before handing out the slot
        Owned released(5);
        // `release` hands the value back and gives up ownership, so 5 must not appear among the
        // closed values.
        EXPECT_EQ(released.release(), 5);
        EXPECT_FALSE(released);
        Owned empty;
        EXPECT_FALSE(empty);
        // Resetting an empty wrapper closes nothing; the following `reset()` with no argument
        // closes the 3 and leaves it empty.
        empty.reset(3);
        empty.reset();
    }
    EXPECT_EQ(g_closed, (std::vector<int>{7, 0, 3, 9}));
}

TEST(Uuid, Version4LowerCaseHyphenatedAndFresh) {
    // The pattern requires lower-case hex, the version digit 4 at the start of the third group,
    // and one of 8, 9, a or b at the start of the fourth group.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        auto id = new_uuid_v4();
        ASSERT_TRUE(id.has_value()) << id.error();
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    // All 500 identifiers must be distinct, so the set keeps one entry per call.
    EXPECT_EQ(seen.size(), 500u);
}

TEST(Filesystem, TempDirectoryExecutableAndCurrentDirectoryExist) {
    // Each of the three lookups may fail with an error text; every one must succeed and name a
    // path that exists.
    for (const auto& path : {temp_directory(), executable_path(), current_directory()}) {
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_TRUE(path_exists(*path)) << path_to_text(*path);
    }
}

TEST(Filesystem, WriteRemoveAndCanonicalForm) {
    testing::TempDir dir;
    const auto file = dir.path() / "sub" / ".." / "doc.pdf";
    // The explicit length 6 keeps the embedded NUL and the byte after it; built from the literal
    // alone, the string would stop at "%PDF". The read-back checks that all 6 bytes were written.
    ASSERT_TRUE(write_file(dir.path() / "doc.pdf", std::string("%PDF\0x", 6)).has_value());
    EXPECT_EQ(testing::read_file(dir.path() / "doc.pdf"), std::string("%PDF\0x", 6));
    // "sub" must exist for "sub/.." to resolve, since the canonical form is taken of a real path.
    std::filesystem::create_directories(dir.path() / "sub");
    auto canonical = canonical_path(file);
    ASSERT_TRUE(canonical.has_value()) << canonical.error();
    const std::string text = path_to_text(*canonical);
#ifdef _WIN32
    EXPECT_EQ(text.rfind("\\\\?\\", 0), 0u) << text;
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
#else
    EXPECT_EQ(*canonical, std::filesystem::canonical(file));
#endif
    EXPECT_TRUE(remove_file(dir.path() / "doc.pdf").has_value());
    EXPECT_FALSE(path_exists(dir.path() / "doc.pdf"));
    // Once the file is gone its canonical form fails, so `canonical_path` needs the target to
    // exist.
    EXPECT_FALSE(canonical_path(dir.path() / "doc.pdf").has_value());
}

TEST(Filesystem, FailuresCarryTheOsErrorText) {
    testing::TempDir dir;
    auto written = write_file(dir.path() / "missing-folder" / "x.pdf", "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
    auto removed = remove_file(dir.path() / "nothing-here");
    ASSERT_FALSE(removed.has_value());
    // Code 2 is the "not found" code on both POSIX and Windows, so the same suffix is expected on
    // each.
    EXPECT_TRUE(removed.error().ends_with("(os error 2)")) << removed.error();
}

// The settings file's reader: only a regular file within the limit is read; a FIFO or a device is
// refused without being read (a FIFO would block until a writer came, /dev/zero never ends).
TEST(Filesystem, SmallRegularFileOnly) {
    testing::TempDir dir;
    // The limit is inclusive: a file of exactly 65536 bytes is read, and one byte more is refused
    // with the size named in the text.
    constexpr std::size_t kLimit = 64 * 1024;
    struct Case {
        const char* name;
        std::filesystem::path path;
        // A missing file is not an error but an empty optional; only files that exist and are
        // refused produce an error text.
        Result<std::optional<std::string>> expected;
    };
    std::filesystem::create_directories(dir.path() / "folder");
    std::vector<Case> cases = {
        {"missing", dir.path() / "missing.json", std::optional<std::string>()},
        {"small", dir.write("small.json", "{}"), std::optional<std::string>("{}")},
        {"empty", dir.write("empty.json", ""), std::optional<std::string>("")},
        {"at the limit", dir.write("limit.json", std::string(kLimit, ' ')), std::optional<std::string>(std::string(kLimit, ' '))},
        {"one byte over", dir.write("over.json", std::string(kLimit + 1, ' ')),
         fail(std::string("the file is larger than 65536 bytes"))},
        {"folder", dir.path() / "folder", fail(std::string("the file is not a regular file"))},
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
    cases.push_back({"FIFO without a writer", dir.path() / "fifo.json", fail(std::string("the file is not a regular file"))});
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.json");
    cases.push_back({"link to /dev/zero", dir.path() / "zero.json", fail(std::string("the file is not a regular file"))});
    // A link to a regular file is followed and read like the file itself, while links to devices
    // are refused.
    std::filesystem::create_symlink(dir.path() / "small.json", dir.path() / "link.json");
    cases.push_back({"link to a regular file", dir.path() / "link.json", std::optional<std::string>("{}")});
#else
    cases.push_back({"NUL device", std::filesystem::path(L"NUL"), fail(std::string("the file is not a regular file"))});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares the whole `Result`, so both the text read and the exact refusal
        // wording must match.
        EXPECT_EQ(read_small_regular_file(c.path, kLimit), c.expected);
    }
}

TEST(OsError, TextFormHasMessageThenCode) {
    const std::string text = os_error_text(2);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    // The text must contain a message before the " (os error 2)" suffix, not the suffix alone.
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Environment, ReadsUtf8AndReportsUnsetAsNothing) {
    testing::ScopedEnv set("CORVANTA_TEST_VALUE", "Grüße;x");
    EXPECT_EQ(environment_variable("CORVANTA_TEST_VALUE"), std::optional<std::string>("Grüße;x"));
    // Unsetting must make the value read back as no value at all, not as an empty string; the
    // first case checks that non-ASCII UTF-8 and a semicolon come back unchanged.
    testing::ScopedEnv unset("CORVANTA_TEST_VALUE", std::nullopt);
    EXPECT_EQ(environment_variable("CORVANTA_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace corvanta::platform
