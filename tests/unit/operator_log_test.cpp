// What the operator's log holds and how it is kept: addresses without their secrets, one line per
// event, the print commands' lines with answer and duration, and rotation with five files kept.
// Also the request a second start sends to the running agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/event_log.hpp"
#include "lib/log_file.hpp"
#include "lib/print_log.hpp"
#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

using ::testing::ElementsAre;

TEST(AddressForLog, DropsCredentialsQueryAndFragment) {
    const struct {
        const char* address;
        const char* logged;
    } cases[] = {
        {"https://files.example/label.pdf?sig=SECRET&exp=1", "https://files.example/label.pdf"},
        {"https://files.example/label.pdf#token=SECRET", "https://files.example/label.pdf"},
        {"https://user:SECRET@files.example:8443/a/b.pdf?x=1", "https://files.example:8443/a/b.pdf"},
        {"https://files.example?next=https://a:b@c/", "https://files.example"},
        {"http://127.0.0.1:8787/default/dashboard", "http://127.0.0.1:8787/default/dashboard"},
        // However many slashes follow the scheme, and backslashes for slashes, as downloads read them.
        {"http:/alice:pw@host/doc?token=SECRET", "http://host/doc"},
        {"http:///alice:pw@host/doc?token=SECRET", "http://host/doc"},
        {"http:alice:pw@host/doc#SECRET", "http://host/doc"},
        {"HTTPS:\\\\a:b@host\\doc?x=1", "https://host/doc"},
        {" https://a:b@host/doc\n?sig=SECRET", "https://host/doc"},
        {"ftp://u:p@files.example/a.pdf", "ftp://files.example/a.pdf"},
        {"/srv/labels/label 1.pdf", "/srv/labels/label 1.pdf"},
        {"C:\\labels\\a.pdf", "C:\\labels\\a.pdf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(address_for_log(c.address), c.logged);
    }
}

TEST(LogLineText, KeepsEachEventOnOneLine) {
    EXPECT_EQ(log_line_text("failed:\r\n  at line 3\tnow"), "failed:    at line 3 now");
    EXPECT_EQ(log_line_text("Grüße ✓"), "Grüße ✓");
    // The Unicode line separators, which some readers break lines at.
    EXPECT_EQ(log_line_text("a\u0085b\u2028c\u2029d"), "a\\u0085b\\u2028c\\u2029d");
}

// One event is at most kLogLineLimit bytes, cut between two characters with a marker.
TEST(LogLineText, ALongEventIsCutWithAMarker) {
    const std::string name(20 << 20, 'n');
    const std::string line = log_line_text("print asked: print_file: printer " + name);
    EXPECT_LE(line.size(), kLogLineLimit);
    EXPECT_THAT(line, ::testing::EndsWith(" [cut: " + std::to_string(name.size() + 33) + " bytes in all]"));
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
    const std::string cut = log_line_text(accents);
    EXPECT_LE(cut.size(), kLogLineLimit);
    const std::string kept = cut.substr(0, cut.find(" [cut: "));
    EXPECT_EQ(kept.size() % 2, 0u) << "a character split in two";
    EXPECT_EQ(log_line_text(std::string(kLogLineLimit - 48, 'x')), std::string(kLogLineLimit - 48, 'x'));
}

// Collects the event log's lines for the life of the object.
class CapturedLog {
public:
    CapturedLog() {
        set_event_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() { set_event_log_sink(nullptr); }
    std::vector<std::string> lines;
};

TEST(PrintLog, LogsTheAskAndTheAnswerWithItsDuration) {
    CapturedLog log;
    auto now = std::chrono::steady_clock::time_point{};
    std::optional<CommandCall> held;
    auto handler = with_print_log(
        [&](CommandCall& call) {
            if (call.command == "greet") {
                call.responder.resolve_text("Hello");
                return true;
            }
            if (!call.command.starts_with("print_")) return false;
            held = std::move(call);
            return true;
        },
        [&] { return now; });

    std::vector<std::string> answers;
    const auto call_of = [&](std::string command, Payload payload) {
        CommandCall call;
        call.command = std::move(command);
        call.payload = std::move(payload);
        call.responder = Responder([&](bool resolved, std::string json) { answers.push_back((resolved ? "+" : "-") + json); });
        return call;
    };

    auto greet = call_of("greet", nlohmann::json::object());
    EXPECT_TRUE(handler(greet));
    EXPECT_TRUE(log.lines.empty()) << "only print commands are logged";

    auto print = call_of("print_file", nlohmann::json{{"filePath", "https://f.example/a.pdf?sig=SECRET"},
                                                      {"printerName", "Label Writer"},
                                                      {"copies", 2},
                                                      {"paper", "62mm"}});
    EXPECT_TRUE(handler(print));
    now += std::chrono::milliseconds(1500);
    held->responder.reject_text("Printer 'Label Writer' is currently offline.");

    auto bytes = call_of("print_pdf_bytes", BytesPayload{std::string(1234, 'x')});
    EXPECT_TRUE(handler(bytes));
    held->responder.resolve_text("Successfully printed to Office");

    EXPECT_THAT(answers, ElementsAre("+\"Hello\"", "-\"Printer 'Label Writer' is currently offline.\"",
                                     "+\"Successfully printed to Office\""));
    const std::string asked =
        "print_file: printer Label Writer, document https://f.example/a.pdf, copies 2, options {\"paper\":\"62mm\"}";
    EXPECT_THAT(log.lines, ElementsAre("print asked: " + asked,
                                       "print failed: " + asked + " -> Printer 'Label Writer' is currently offline. (1500 ms)",
                                       "print asked: print_pdf_bytes: document 1234 bytes",
                                       "print done: print_pdf_bytes: document 1234 bytes -> Successfully printed to Office (0 ms)"));
}

// Raw data is logged by its size; a value nested as deep as the caller likes and a huge printer name
// are written in bounded lines, without recursion.
TEST(PrintLog, DataBySizeAndEveryValueBounded) {
    CapturedLog log;
    auto handler = with_print_log([](CommandCall& call) {
        call.responder.resolve_text("ok");
        return true;
    });
    const auto ask = [&](nlohmann::json args) {
        CommandCall call;
        call.command = "print_raw";
        call.payload = std::move(args);
        call.responder = Responder([](bool, std::string) {});
        handler(call);
        return log.lines.front();
    };
    EXPECT_EQ(ask({{"dataBase64", "SECRETDATA=="}, {"printerName", "Zebra"}, {"copies", 1}}),
              "print asked: print_raw: printer Zebra, document base64 text of 12 characters, copies 1");

    log.lines.clear();
    nlohmann::json deep = nlohmann::json::array();
    nlohmann::json* innermost = &deep;
    for (int i = 0; i < 100000; ++i) innermost = &innermost->emplace_back(nlohmann::json::array());
    const std::string asked = ask({{"filePath", "a.zpl"}, {"printerName", std::string(20 << 20, 'p')}, {"copies", 1},
                                   {"title", std::move(deep)}});
    EXPECT_LT(asked.size(), 2000u);
    EXPECT_THAT(asked, ::testing::HasSubstr("(20971520 bytes), document a.zpl, copies 1, options {\"title\":[[[["));
}

TEST(PrintLog, AnUnknownPrintNameKeepsThePagesResponder) {
    CapturedLog log;
    auto handler = with_print_log([](CommandCall&) { return false; });
    std::vector<bool> answered;
    CommandCall call;
    call.command = "print_nothing";
    call.payload = nlohmann::json::object();
    call.responder = Responder([&](bool resolved, std::string) { answered.push_back(resolved); });
    EXPECT_FALSE(handler(call));
    call.responder.reject_text("Command print_nothing not found");
    EXPECT_THAT(answered, ElementsAre(false));
    EXPECT_THAT(log.lines, ElementsAre("print asked: print_nothing: printer (none), document (none), copies (default)",
                                       "print refused: print_nothing: printer (none), document (none), copies (default) -> not a command"));
}

TEST(PrintLog, ProgressLinesGoToTheLogAndOnToStandardOutput) {
    CapturedLog log;
    std::vector<std::string> out;
    auto sink = with_progress_log([&](std::string_view line) { out.emplace_back(line); });
    sink("Attempting Sumatra fallback...");
    EXPECT_THAT(out, ElementsAre("Attempting Sumatra fallback..."));
    EXPECT_THAT(log.lines, ElementsAre("progress: Attempting Sumatra fallback..."));
}

TEST(LogFile, RotatesAtTheLimitAndKeepsFiveFiles) {
    testing::TempDir dir;
    const auto folder = dir.path() / "state" / "logs";
    ASSERT_TRUE(open_log_file(folder, 300));
    for (int i = 0; i < 60; ++i) log_event("line " + std::to_string(i) + " with some words to fill the file up\r\nquickly");
    set_event_log_sink(nullptr);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("corvanta.1.log", "corvanta.2.log", "corvanta.3.log", "corvanta.4.log", "corvanta.log"));
    for (const auto& name : names) EXPECT_LE(std::filesystem::file_size(folder / name), 300u) << name;
    const auto newest = testing::read_file(folder / "corvanta.log");
    // "2026-12-16 11:40:02.123 +00:00 line 59 ...", the line breaks of the event written as spaces.
    const auto last_line = newest.substr(newest.rfind('\n', newest.size() - 2) + 1);
    // Lines end the platform's way (Notepad shows a plain "\n" file as one line).
#ifdef _WIN32
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    EXPECT_THAT(last_line, ::testing::EndsWith(" line 59 with some words to fill the file up  quickly" + eol));
    EXPECT_EQ(last_line.substr(4, 1) + last_line.substr(7, 1) + last_line.substr(10, 1), "-- ");
    EXPECT_EQ(testing::read_file(folder / "corvanta.4.log").find("line 0 "), std::string::npos) << "the oldest are gone";
}

// The log is the user's alone, and a link planted at its file or folder is never followed.
TEST(LogFile, PrivateAndNeverThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << "links and modes are the POSIX file system's";
#else
    testing::TempDir dir;
    const auto folder = dir.path() / "logs";
    ASSERT_TRUE(open_log_file(folder));
    log_event("first");
    set_event_log_sink(nullptr);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "corvanta.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto target = dir.write("elsewhere.txt", "untouched");
    fs::remove(folder / "corvanta.log");
    fs::create_symlink(target, folder / "corvanta.log");
    const auto through_file = open_log_file(folder);
    ASSERT_FALSE(through_file);
    EXPECT_THAT(through_file.error(), ::testing::HasSubstr("cannot be opened: the file is a link or not a regular file"));

    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    const auto through_folder = open_log_file(dir.path() / "linked");
    ASSERT_FALSE(through_folder);
    EXPECT_THAT(through_folder.error(), ::testing::HasSubstr("is a link or not a folder of this user"));
    set_event_log_sink(nullptr);
    EXPECT_EQ(testing::read_file(target), "untouched");
    EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
#endif
}

TEST(LogFile, AFolderThatCannotBeMadeIsAnError) {
    testing::TempDir dir;
    const auto file = dir.write("not-a-folder", "x");
    const auto opened = open_log_file(file / "logs");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), ::testing::HasSubstr("cannot be created"));
}

TEST(ActivateRequest, CarriesOnlyAPlainWord) {
    const struct {
        std::string word;
        std::string line;
    } cases[] = {
        {"", "activate\n"},
        {"agent", "activate agent\n"},
        {"dashboard", "activate dashboard\n"},
        {"agent\nactivate", "activate\n"},
        {"../x", "activate\n"},
        {std::string(33, 'a'), "activate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(platform::activate_request(c.word), c.line);
    }
    EXPECT_EQ(platform::activate_request_word("activate\n"), std::string());
    EXPECT_EQ(platform::activate_request_word("activate agent\n"), std::string("agent"));
    for (const char* bad : {"activate", "activate agent", "activate a b\n", "activate \n", "hello\n", ""})
        EXPECT_EQ(platform::activate_request_word(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace corvanta
