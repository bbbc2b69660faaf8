// The print_pdf_bytes body on the PowerShell print system: what reaches the printer, when nothing
// is written, and that the temporary document is always gone afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_world.hpp"
#include "powershell_print_backend.hpp"
#include "print_requests.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::FakeWorld;

// Each test gets its own temporary folder and fake world. The wrapped PowerShell runner records
// what the print command would print, so tests can check the bytes even though print_pdf_bytes
// deletes the file before returning.
class PrintPdfBytes : public ::testing::Test {
protected:
    testing::TempDir temp;
    FakeWorld world;
    std::vector<std::string> printed;  // the document's bytes as the print verb found them

    // Points the fake world's temporary folder at this test's folder, then wraps its PowerShell
    // runner. For a command starting with the Start-Process prefix, it reads the file between
    // "-FilePath '" and the next single quote before the inner runner sees the command. Reading
    // has to happen here, because the file is gone once the print call returns.
    PrintEnvironment environment() {
        world.temp_directory = temp.path().string();
        auto environment = world.environment();
        auto inner = environment.powershell;
        environment.powershell = [this, inner](const std::string& command, const PowerShellLimits& limits) {
            const std::string marker = "-FilePath '";
            if (command.starts_with("try { $p = Start-Process " + marker)) {
                // begin is the index just past the opening quote; the length is the distance from
                // there to the closing quote.
                const auto begin = command.find(marker) + marker.size();
                printed.push_back(testing::read_file(command.substr(begin, command.find('\'', begin) - begin)));
            }
            return inner(command, limits);
        };
        return environment;
    }
    // print_pdf_bytes with its temporary files named from `env`, printing through PowerShell there.
    Result<std::string> print_bytes(std::string text, const std::string& printer, std::uint32_t copies,
                                    const PrintEnvironment& env) {
        PowerShellPrintBackend backend(env);
        // The empty braces are a default-constructed argument; the file location comes from env's
        // temp_directory and new_id, so files land in this test's folder.
        return print_pdf_bytes(backend, std::move(text), printer, copies, {}, {env.temp_directory, env.new_id}, env.progress);
    }
    Result<std::string> print_bytes(std::string text, const std::string& printer, std::uint32_t copies) {
        return print_bytes(std::move(text), printer, copies, environment());
    }
    // Counts the entries left in the temporary folder; every test expects zero after a print,
    // whether it succeeded or failed.
    std::size_t files_left() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));
    }
};

// The decoded bytes, including the final non-ASCII byte, must reach the printer unchanged. The
// third PowerShell command (index 2) must name the temporary file, and the folder must be empty
// afterwards.
TEST_F(PrintPdfBytes, WritesExactlyTheDecodedBytesAndDeletesThem) {
    EXPECT_EQ(print_bytes("JVBERi0xLjcK/w==", "Office", 1), "Successfully printed to Office");
    EXPECT_EQ(printed, std::vector<std::string>{std::string("%PDF-1.7\n\xff")});
    EXPECT_EQ(world.commands.at(2).find("sp_nup_00000000-0000-4000-8000-000000000001.pdf") != std::string::npos, true);
    EXPECT_EQ(files_left(), 0u);
}

// Standard padded base64, used to build inputs with exact bytes. Each group of three bytes becomes
// four characters, and a short tail is padded with '='. Example: "M" is 0x4D, so group = 0x4D0000;
// the 6-bit values are 19 and 16, giving "TQ==".
std::string to_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // k <= n emits n+1 real characters for n input bytes in the group; the rest of the four
        // are '='.
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// The "%PDF-" header within the first 1024 bytes, as PDF readers accept it; anything else is not a
// PDF and is refused before a file is written or a printer is asked.
TEST_F(PrintPdfBytes, BytesThatAreNotAPdfAreRefusedBeforeAnything) {
    // 1019 spaces plus the 5-byte "%PDF-" end exactly at byte 1024. The extra space in the next
    // case ends it at byte 1025.
    const std::string padding(1019, ' ');
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"%PDF", false},
        {"<!DOCTYPE html><p>Please log in</p>", false},
        {"%PDF-1.7\n", true},
        {"\xEF\xBB\xBF\r\n%PDF-1.4", true},
        {padding + "%PDF-1.7", true},          // the header ends at byte 1024
        {padding + " %PDF-1.7", false},        // and one byte later it is outside
        {std::string(3 << 20, 'A'), false},    // larger than a decoding chunk
        {"%PDF-1.7\n" + std::string(3 << 20, '\0'), true},
    };
    for (const auto& [bytes, is_pdf] : cases) {
        SCOPED_TRACE(bytes.substr(0, 40));
        // The fixture is shared by every case in the loop, so the recorded prints and commands are
        // reset each time.
        printed.clear();
        world.commands.clear();
        const auto result = print_bytes(to_base64(bytes), "Office", 1);
        if (is_pdf) {
            EXPECT_EQ(result, "Successfully printed to Office");
            EXPECT_EQ(printed, std::vector<std::string>{bytes});
        } else {
            EXPECT_EQ(result.error(), "The document is not a PDF");
            // No PowerShell command at all means the refusal happens before the printer lookup and
            // before any file is written.
            EXPECT_TRUE(world.commands.empty());
        }
        EXPECT_EQ(files_left(), 0u);
    }
}

// The printer lookup fails inside the backend after the temporary file has been written, and the
// file must still be removed.
TEST_F(PrintPdfBytes, DeletedAfterAChainError) {
    EXPECT_EQ(print_bytes("JVBERi0xLjcK", "Nowhere", 1).error(), "Printer 'Nowhere' not found on this system.");
    EXPECT_EQ(files_left(), 0u);
}

// The decoder's messages report the byte value and offset: 58 is the ':' after "data", and 13 is
// the carriage return. Lengths 6 and 7 fail on padding, while length 9 fails on length.
TEST_F(PrintPdfBytes, RefusedTextsWriteNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"data:application/pdf;base64,JVBERg==", "Base64 decode failed: Invalid symbol 58, offset 4."},
        {"JVBE\r\nRg==", "Base64 decode failed: Invalid symbol 13, offset 4."},
        {"JVBERg", "Base64 decode failed: Invalid padding"},
        {"JVBERgA", "Base64 decode failed: Invalid padding"},
        {"JVBERgAAA", "Base64 decode failed: Invalid input length: 9"},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(print_bytes(text, "Office", 1).error(), error);
    }
    // The copy limit of 999 is checked before any file or command, like the decoding errors.
    EXPECT_EQ(print_bytes("JVBERg==", "Office", 1000).error(), "Copy count 1000 is above the limit of 999");
    EXPECT_TRUE(world.commands.empty());
    EXPECT_EQ(files_left(), 0u);
}

// The temporary folder points at a subfolder that does not exist, so writing fails. The OS error
// code ends the message, and no command runs.
TEST_F(PrintPdfBytes, UnwritableTemporaryDirectory) {
    auto env = environment();
    env.temp_directory = [this]() -> Result<fs::path> { return temp.path() / "missing"; };
    const auto result = print_bytes("JVBERi0xLjcK", "Office", 1, env);
    EXPECT_TRUE(result.error().starts_with("Failed to write temp PDF: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(")")) << result.error();  // "... (os error {code})"
    EXPECT_TRUE(world.commands.empty());
}

TEST_F(PrintPdfBytes, PrintFileHandsItsArgumentsOnUnchanged) {
    const auto env = environment();
    PowerShellPrintBackend backend(env);
    // Surrounding spaces in the path reach the command untouched, and a copy count of 0 is still
    // accepted.
    EXPECT_EQ(print_file(backend, " C:\\a.pdf ", "Office", 0, {}, env.progress), "Successfully printed to Office");
    EXPECT_EQ(world.commands.at(2).find("-FilePath ' C:\\a.pdf '") != std::string::npos, true);
}

}  // namespace
}  // namespace corvanta
