/*
 * Runs one script in a fresh Windows PowerShell, turns its captured streams into a
 * PowerShellOutput, and provides the runner values and quoting helpers that the print scripts are
 * built with. run_powershell puts the UTF-8 output setting before the script, maps the limits onto
 * platform run limits and records why a run was stopped. default_powershell_runner wraps
 * run_powershell, and as_quick_questions only changes the route. The two quoting functions let
 * text be read back unchanged inside a PowerShell single-quoted string.
 */
#include "powershell_runner.hpp"

#include "core/utf8_text.hpp"
#include "platform/process.hpp"

namespace corvanta {

Result<PowerShellOutput> run_powershell(const std::string& command_text, const PowerShellLimits& limits) {
    std::string full_text;
    full_text.reserve(kUtf8OutputPrefix.size() + command_text.size());
    // The prefix must come first so the UTF-8 setting is in force before the script writes
    // anything.
    full_text.append(kUtf8OutputPrefix).append(command_text);
    platform::RunLimits run_limits;
    run_limits.time_limit = limits.time_limit;
    run_limits.watch = limits.watch;
    auto program = platform::powershell_program();
    if (!program) return fail(program.error());
    auto run = platform::run_captured(*program, {"-NoProfile", "-Command", full_text}, run_limits);
    if (!run) return fail(run.error());
    // `stopped` starts empty and is set only when the agent ended the run.
    PowerShellOutput output{run->exit_code, std::move(run->stdout_bytes), std::move(run->stderr_bytes), std::nullopt};
    if (run->watch_stop) output.stopped = std::move(run->watch_stop);
    // This is checked after the watch, so if both happened the time-limit text replaces the
    // watch's text.
    if (run->timed_out) output.stopped = powershell_timeout_text(limits.time_limit);
    return output;
}

PowerShellRunner default_powershell_runner() {
    return [](const std::string& text, const PowerShellLimits& limits) { return run_powershell(text, limits); };
}

PowerShellRunner as_quick_questions(PowerShellRunner runner) {
    return [runner = std::move(runner)](const std::string& text, const PowerShellLimits& limits) {
        PowerShellLimits quick = limits;
        // Only the route changes; the time limit and the watch pass through as given.
        quick.route = PowerShellRoute::QuickQuestion;
        return runner(text, quick);
    };
}

std::string powershell_timeout_text(std::chrono::seconds limit) {
    return "PowerShell did not finish within " + std::to_string(limit.count()) + " s";
}

std::string powershell_text(std::string_view bytes) {
    // Only one leading mark is dropped: "\xEF\xBB\xBFok" gives "ok".
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return decode_utf8_lossy(bytes);
}

std::string escape_single_quotes(std::string_view value) {
    // PowerShell's tokenizer ends a single-quoted string at any of these five characters; a doubled
    // one stands for itself. Doubling only the ASCII quote would let U+2019 close the literal.
    static constexpr std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                        "\xE2\x80\x9B"};
    std::string escaped;
    escaped.reserve(value.size() + 8);
    // `i` advances by the width of whatever was matched, so a three-byte typographic quote is
    // copied whole: "it's" becomes "it''s".
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] == '\'') {
            escaped.append("''");
            ++i;
            continue;
        }
        bool doubled = false;
        for (auto quote : kTypographic) {
            if (value.substr(i, quote.size()) == quote) {
                escaped.append(quote).append(quote);
                i += quote.size();
                doubled = true;
                break;
            }
        }
        // Any other byte is copied unchanged, including the bytes of other multibyte characters.
        if (!doubled) escaped.push_back(value[i++]);
    }
    return escaped;
}

std::string single_quoted(std::string_view value) {
    // Built by appending: GCC 12's -O3 reports a false -Wrestrict on `"'" + s + "'"`.
    std::string literal;
    literal.reserve(value.size() + 2);
    // For example, O'Neil gives 'O''Neil'.
    literal.push_back('\'');
    literal.append(escape_single_quotes(value));
    literal.push_back('\'');
    return literal;
}

}  // namespace corvanta
