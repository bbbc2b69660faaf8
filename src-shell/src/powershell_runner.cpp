#include "powershell_runner.hpp"

#include "platform/process.hpp"

namespace corvanta {

Result<PowerShellOutput> run_powershell(const std::string& command_text) {
    auto run = platform::run_captured("powershell", {"-NoProfile", "-Command", command_text});
    if (!run) return fail(run.error());
    return PowerShellOutput{run->exit_code, std::move(run->stdout_bytes), std::move(run->stderr_bytes)};
}

PowerShellRunner default_powershell_runner() { return [](const std::string& text) { return run_powershell(text); }; }

std::string escape_single_quotes(std::string_view value) {
    // PowerShell's tokenizer ends a single-quoted string at any of these five characters; a doubled
    // one stands for itself. Doubling only the ASCII quote would let U+2019 close the literal.
    static constexpr std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                        "\xE2\x80\x9B"};
    std::string escaped;
    escaped.reserve(value.size() + 8);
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
        if (!doubled) escaped.push_back(value[i++]);
    }
    return escaped;
}

std::string single_quoted(std::string_view value) {
    // Built by appending: GCC 12's -O3 reports a false -Wrestrict on `"'" + s + "'"`.
    std::string literal;
    literal.reserve(value.size() + 2);
    literal.push_back('\'');
    literal.append(escape_single_quotes(value));
    literal.push_back('\'');
    return literal;
}

}  // namespace corvanta
