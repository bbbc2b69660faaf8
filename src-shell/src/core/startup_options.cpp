#include "core/startup_options.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/admission.hpp"

namespace corvanta {
namespace {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const auto part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

bool is_hex(unsigned char c) { return std::isxdigit(c) != 0; }

// One part of a host that browsers read as IPv4 (WHATWG "IPv4 number"): 0x… hexadecimal, 0…
// octal, otherwise decimal. Nothing when it is none of these.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (const unsigned char c : part) {
        const int digit = std::isdigit(c) ? c - '0' : is_hex(c) ? std::tolower(c) - 'a' + 10 : 99;
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return 0x100000000ull;  // too large whatever follows
    }
    return value;
}

// Browsers read a host whose last label is a number as an IPv4 address ("127.1", "0x7f.1",
// "2130706433" are all 127.0.0.1). The address, or nothing when the host is not a valid one.
std::optional<std::uint32_t> ipv4_address(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    for (;;) {
        const auto end = host.find('.', start);
        const auto number = ipv4_number(host.substr(start, end == std::string_view::npos ? end : end - start));
        if (!number || (end != std::string_view::npos && end == start)) return std::nullopt;
        numbers.push_back(*number);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (numbers.size() > 4) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
        address = (address << 8) | numbers[i];
    }
    const std::size_t last_bytes = 5 - numbers.size();
    if (numbers.back() >= (1ull << (8 * last_bytes))) return std::nullopt;
    address = (address << (8 * last_bytes)) | numbers.back();
    return static_cast<std::uint32_t>(address);
}

// An IPv4 address in dotted decimal, as browsers report it.
std::string dotted(std::uint32_t address) {
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// True when browsers would read `host` as an IPv4 address: its last label (a final dot aside) is a
// decimal number or starts with "0x".
bool ends_in_a_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); }))
        return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           std::all_of(last.begin() + 2, last.end(), is_hex);
}

// An IPv6 literal (without its brackets) as browsers write it: eight pieces of lower-case hex
// without leading zeros, the first longest run of two or more zero pieces as "::", an embedded
// IPv4 tail turned into two pieces. Nothing when it is not a valid address.
std::optional<std::string> ipv6_canonical(std::string_view text) {
    std::vector<std::uint16_t> head, tail;
    bool compressed = false;
    if (const auto gap = text.find("::"); gap != std::string_view::npos) {
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        compressed = true;
    }
    const auto read_pieces = [](std::string_view part, std::vector<std::uint16_t>& out) -> bool {
        if (part.empty()) return true;
        std::size_t start = 0;
        for (;;) {
            const auto end = part.find(':', start);
            const auto piece = part.substr(start, end == std::string_view::npos ? end : end - start);
            if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
                // An IPv4 tail: four decimal parts without leading zeros.
                const auto address = ipv4_address(piece);
                if (!address || dotted(*address) != piece) return false;
                out.push_back(static_cast<std::uint16_t>(*address >> 16));
                out.push_back(static_cast<std::uint16_t>(*address & 0xFFFF));
                return true;
            }
            if (piece.empty() || piece.size() > 4 || !std::all_of(piece.begin(), piece.end(), is_hex)) return false;
            out.push_back(static_cast<std::uint16_t>(std::stoul(std::string(piece), nullptr, 16)));
            if (end == std::string_view::npos) return true;
            start = end + 1;
        }
    };
    if (compressed) {
        const auto gap = text.find("::");
        if (!read_pieces(text.substr(0, gap), head) || !read_pieces(text.substr(gap + 2), tail)) return std::nullopt;
        if (head.size() + tail.size() > 7) return std::nullopt;
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    } else if (!read_pieces(text, head) || head.size() != 8) {
        return std::nullopt;
    }
    // The first longest run of zero pieces, if at least two long.
    std::size_t best = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && head[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    char piece[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::snprintf(piece, sizeof piece, "%x", static_cast<unsigned>(head[i]));
        out += piece;
        if (i < 7) out += ':';
    }
    return out;
}

// Why browsers would not report `host` (already lower case) as it is written, or nothing when
// they would. A dashboard whose origin is written otherwise than the web view reports it would be
// shown but never admitted to call a command.
std::optional<std::string> host_not_canonical(std::string_view host) {
    if (host.front() == '[') {
        const auto inner = host.substr(1, host.size() - 2);
        const auto canonical = ipv6_canonical(inner);
        if (!canonical) return "the host " + std::string(host) + " is not a valid IPv6 address";
        if (*canonical != inner) return "browsers write the host " + std::string(host) + " as [" + *canonical + "]; write that";
        return std::nullopt;
    }
    if (host.find(':') != std::string_view::npos) return std::string("the port is written more than once");
    for (const unsigned char c : host) {
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) {
            return "the host " + std::string(host) + " holds '" + std::string(1, static_cast<char>(c)) +
                   "', which browsers rewrite or refuse";
        }
    }
    if (ends_in_a_number(host)) {
        const auto address = ipv4_address(host);
        if (!address) return "the host " + std::string(host) + " is not a valid IPv4 address";
        if (dotted(*address) != host)
            return "browsers read the host " + std::string(host) + " as " + dotted(*address) + "; write that";
    }
    return std::nullopt;
}

std::string refused(std::string_view address, std::string_view why) {
    std::string text = "Refused dashboard address '";
    text.append(address).append("': ").append(why);
    text.append(". Only https: addresses, and http: on this computer (localhost, 127.0.0.1, [::1]), are accepted.");
    return text;
}

}  // namespace

std::string startup_usage_text() {
    return "usage: corvanta [--dashboard URL] [--page dashboard|agent]\n"
           "  --dashboard URL   the store dashboard to show (https:, or http: on this computer)\n"
           "  --page PAGE       open the window on the dashboard (default) or the print agent page\n"
           "  --diagnostics FILE  write the diagnostics bundle (a zip file) to FILE and exit\n"
           "  --version         print the version and exit\n"
           "  --help            print this and exit\n";
}

Result<void> check_dashboard_address(std::string_view address) {
    if (address.empty()) return fail(refused(address, "the address is empty"));
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return fail(refused(address, "it holds a space or a control character"));
    }
    // International host names would need browsers' mapping and Punycode to compare with what the
    // web view reports; the xn-- form is what it reports, so that is what is accepted.
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c >= 0x80; })) {
        return fail(refused(address, "it holds a character outside ASCII (write an international host name in its "
                                     "xn-- form, and percent-encode the rest)"));
    }
    // Browsers read "\\" as "/" in these addresses, so the host would not be what is written.
    if (address.find('\\') != std::string_view::npos) return fail(refused(address, "it holds a backslash"));
    const auto origin = parse_origin(address);
    if (!origin) return fail(refused(address, "it is not an absolute address with a host"));
    if (auto why = host_not_canonical(origin->host)) return fail(refused(address, *why));
    if (origin->scheme == "https") return {};
    if (origin->scheme == "http") {
        if (is_loopback_host(origin->host)) return {};
        return fail(refused(address, "plain http: is accepted only on this computer"));
    }
    return fail(refused(address, "the scheme " + origin->scheme + ": is not accepted"));
}

Result<std::optional<std::string>> read_dashboard_setting(std::string_view settings_text) {
    const auto settings = nlohmann::json::parse(settings_text, nullptr, /*allow_exceptions=*/false);
    if (settings.is_discarded()) return fail(std::string("the settings file is not valid JSON"));
    if (!settings.is_object()) return fail(std::string("the settings file must hold a JSON object"));
    const auto dashboard = settings.find("dashboard");
    if (dashboard == settings.end() || dashboard->is_null()) return std::optional<std::string>();
    if (!dashboard->is_string()) return fail(std::string("the settings file's \"dashboard\" must be a text"));
    const auto& address = dashboard->get_ref<const std::string&>();
    if (auto checked = check_dashboard_address(address); !checked) return fail(checked.error());
    return std::optional<std::string>(address);
}

Result<StartupOptions> parse_startup_options(std::span<const std::string> args,
                                             std::optional<std::string_view> settings_text) {
    StartupOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inline_value;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            inline_value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const auto value = [&]() -> Result<std::string_view> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return fail("the option " + std::string(arg) + " needs a value");
            return std::string_view(args[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--diagnostics") {
            auto file = value();
            if (!file) return fail(file.error());
            if (file->empty()) return fail(std::string("the option --diagnostics needs a file name"));
            options.diagnostics_file = std::string(*file);
        } else if (arg == "--dashboard") {
            auto address = value();
            if (!address) return fail(address.error());
            if (auto checked = check_dashboard_address(*address); !checked) return fail(checked.error());
            options.dashboard = std::string(*address);
        } else if (arg == "--page") {
            auto page = value();
            if (!page) return fail(page.error());
            options.page_given = true;
            if (*page == "dashboard") {
                options.page = StartPage::Dashboard;
            } else if (*page == "agent") {
                options.page = StartPage::Agent;
            } else {
                return fail("unknown page '" + std::string(*page) + "' (choose dashboard or agent)");
            }
        } else {
            return fail("unknown argument '" + std::string(args[i]) + "'");
        }
    }
    if (!options.dashboard && settings_text) {
        auto setting = read_dashboard_setting(*settings_text);
        if (!setting) return fail(setting.error());
        options.dashboard = std::move(*setting);
    }
    return options;
}

}  // namespace corvanta
