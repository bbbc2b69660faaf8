/*
 * Reads the command line into StartupOptions and checks every dashboard address. An address is
 * accepted when it is https:, or http: to a loopback host. When no --dashboard is given and
 * settings text is supplied, the address comes from its JSON "dashboard" entry, which must pass
 * the same check. Every problem comes back as a failed Result carrying a message for the user, and
 * JSON parsing never throws.
 */
#include "startup_options.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "admission.hpp"

namespace corvanta {
namespace {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t start = 0;
    // Looping while start <= size leaves an empty last part after a trailing dot, so "127.0.0.1."
    // is refused; end + 1 past the size ends the loop.
    while (start <= host.size()) {
        auto end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const auto part = host.substr(start, end - start);
        // At most three digits keeps std::stoi far from overflow.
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
           "  --version         print the version and exit\n"
           "  --help            print this and exit\n";
}

Result<void> check_dashboard_address(std::string_view address) {
    if (address.empty()) return fail(refused(address, "the address is empty"));
    // Any byte at or below 0x20 (space included) or DEL refuses the address before it is parsed;
    // bytes above 0x7f pass this test.
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return fail(refused(address, "it holds a space or a control character"));
    }
    const auto origin = parse_origin(address);
    if (!origin) return fail(refused(address, "it is not an absolute address with a host"));
    if (origin->scheme == "https") return {};
    if (origin->scheme == "http") {
        if (is_loopback_host(origin->host)) return {};
        return fail(refused(address, "plain http: is accepted only on this computer"));
    }
    return fail(refused(address, "the scheme " + origin->scheme + ": is not accepted"));
}

// A missing or null "dashboard" gives an empty optional, so the caller goes on without one. A
// present but refused address fails instead of being ignored.
Result<std::optional<std::string>> read_dashboard_setting(std::string_view settings_text) {
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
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
        // "--page=agent" splits into "--page" and the inline value "agent"; only arguments
        // starting with "--" are split, so "-h=x" stays whole and is unknown.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            inline_value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        // Uses the inline value, or else consumes the next argument by advancing i, so the loop
        // does not read that value again as an option.
        const auto value = [&]() -> Result<std::string_view> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return fail("the option " + std::string(arg) + " needs a value");
            return std::string_view(args[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--dashboard") {
            auto address = value();
            if (!address) return fail(address.error());
            if (auto checked = check_dashboard_address(*address); !checked) return fail(checked.error());
            options.dashboard = std::string(*address);
        } else if (arg == "--page") {
            auto page = value();
            if (!page) return fail(page.error());
            // Set even for "dashboard", the default, so callers can tell an explicit choice from
            // none.
            options.page_given = true;
            if (*page == "dashboard") {
                options.page = StartPage::Dashboard;
            } else if (*page == "agent") {
                options.page = StartPage::Agent;
            } else {
                return fail("unknown page '" + std::string(*page) + "' (choose dashboard or agent)");
            }
        } else {
            // The message quotes the argument as given, "=value" included.
            return fail("unknown argument '" + std::string(args[i]) + "'");
        }
    }
    // A --dashboard on the command line wins; the settings text is parsed only without one, and a
    // bad settings file then fails start-up.
    if (!options.dashboard && settings_text) {
        auto setting = read_dashboard_setting(*settings_text);
        if (!setting) return fail(setting.error());
        options.dashboard = std::move(*setting);
    }
    return options;
}

}  // namespace corvanta
