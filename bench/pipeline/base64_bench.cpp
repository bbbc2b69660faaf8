// Strict base64 decoding of 64 MB: our checker and chunked decoder against Python's
// binascii.a2b_base64(..., strict_mode=True), measured in the same run on the same text.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace {

// 64 << 20 is 67108864, which leaves 1 when divided by 3; main trims it to 67108863 bytes so every
// group is full.
constexpr std::size_t kDocumentSize = 64u << 20;
constexpr int kRounds = 5;

// Emits only full 3-byte groups and never writes padding; any trailing 1 or 2 bytes would be
// dropped.
std::string encode(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Packs three bytes into a 24-bit value and emits four 6-bit indices, highest first: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46, which is "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) text.push_back(kAlphabet[(v >> shift) & 63]);
    }
    return text;  // kDocumentSize is a multiple of 3
}

}  // namespace

int main() {
    // 67108863 bytes, which is 22369621 groups of three.
    std::string bytes(kDocumentSize - kDocumentSize % 3, '\0');
    std::mt19937_64 random(42);
    // Filled 8 bytes at a time. 67108863 leaves 7 when divided by 8, so the last 7 bytes keep
    // their zero value.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    // 22369621 groups × 4 gives 89478484 characters of text.
    const std::string text = encode(bytes);

    // Ours: the whole check, then the decode through one 1 MiB buffer, as print_pdf_bytes runs it.
    double best_ours = 1e9;
    std::vector<char> buffer(1 << 20);
    for (int round = 0; round < kRounds; ++round) {
        std::size_t total = 0;
        unsigned char check = 0;
        const auto start = std::chrono::steady_clock::now();
        auto size = corvanta::base64::validate(text);
        // The callback counts the decoded bytes and folds the last byte of each chunk into
        // `check`. Returning an empty result lets decoding go on.
        auto done = corvanta::base64::decode_validated(text, buffer, [&](std::string_view chunk) -> corvanta::Result<void> {
            total += chunk.size();
            check ^= static_cast<unsigned char>(chunk.back());
            return {};
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The results are checked only after the clock is read, so the checks stay out of the
        // measured time.
        if (!size || !done || total != bytes.size()) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
        // Keeps the fastest round, as the Python side does, rather than a median.
        best_ours = std::min(best_ours, seconds);
        if (check == 0x5a) std::fputc(' ', stderr);  // keeps the sink's work observable
    }

    const auto file = std::filesystem::temp_directory_path() / "corvanta-base64-bench.txt";
    std::ofstream(file, std::ios::binary) << text;
    // Passed through the shell by popen inside double quotes, with the file path inside single
    // quotes. The script reads the file once, outside its timed loop.
    const std::string command = "python3 -c \"import binascii, time\n"
                                "data = open('" + file.string() + "', 'rb').read()\n"
                                "best = 1e9\n"
                                "for _ in range(" + std::to_string(kRounds) + "):\n"
                                "    t = time.perf_counter(); binascii.a2b_base64(data, strict_mode=True); best = min(best, time.perf_counter() - t)\n"
                                "print(best)\"";
    double best_python = 0;
    if (FILE* python = ::popen(command.c_str(), "r")) {
        // If nothing numeric is printed, for example because python3 is missing or the call fails,
        // best_python stays 0 and the check below reports it.
        if (std::fscanf(python, "%lf", &best_python) != 1) best_python = 0;
        ::pclose(python);
    }
    std::filesystem::remove(file);
    if (best_python <= 0) {
        std::fprintf(stderr, "python3 with binascii strict_mode (3.11+) is needed\n");
        return 1;
    }
    // Throughput is based on the encoded text size, about 85.3 MiB, not on the decoded bytes.
    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    std::printf("strict base64, %.0f MiB of text (%.0f MiB decoded), best of %d\n", megabytes,
                static_cast<double>(bytes.size()) / (1 << 20), kRounds);
    std::printf("  corvanta  %8.1f ms  %7.0f MiB/s\n", best_ours * 1e3, megabytes / best_ours);
    std::printf("  python    %8.1f ms  %7.0f MiB/s\n", best_python * 1e3, megabytes / best_python);
    std::printf("  ratio     %.2fx faster (target: at least 2x)\n", best_python / best_ours);
    // Exit code 3 tells a missed target apart from a failed run, which returns 1.
    return best_python / best_ours >= 2.0 ? 0 : 3;
}
