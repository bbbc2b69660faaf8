/*
 * Builds the self-contained HTML page that replaces an unreachable dashboard: inline styles, the
 * failed address and reason, two buttons and a small script. Text placed into HTML goes through
 * html_escaped and text placed into the script goes through script_string, so neither the address
 * nor the reason can end an element or a string early. The retry timer goes into the script only
 * when the page itself retries; otherwise the page only states the interval.
 */
#include "shell/error_page.hpp"

#include <nlohmann/json.hpp>

#include "core/event_log.hpp"

namespace corvanta::shell {
namespace {

// Replaces the five characters with HTML meaning by entities, so the result can be used both as
// element text and inside a quoted attribute; every other byte, UTF-8 included, passes through
// unchanged.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JSON string that is safe inside a <script> element: "</script>" cannot close it.
std::string script_string(std::string_view text) {
    std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (const char c : json) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

constexpr std::string_view kStyle = R"CSS(
:root { color-scheme: light dark; --bg: #fafafa; --panel: #ffffff; --text: #171717; --muted: #737373;
  --border: #e5e5e5; --brand: #2563eb; --error: #ef4444; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #0a0a0a; --panel: #171717; --text: #ffffff; --muted: #a3a3a3; --border: #262626; }
}
* { box-sizing: border-box; margin: 0; padding: 0; }
body { background: var(--bg); color: var(--text); font-family: Inter, system-ui, sans-serif; line-height: 1.5;
  min-height: 100vh; display: flex; align-items: center; justify-content: center; padding: 2rem; }
main { background: var(--panel); border: 1px solid var(--border); border-radius: 1.5rem; padding: 2rem;
  max-width: 40rem; display: flex; flex-direction: column; gap: 1rem; }
h1 { font-size: 1.25rem; font-weight: 800; }
#reason { color: var(--error); font-weight: 600; overflow-wrap: anywhere; }
.muted { color: var(--muted); font-size: 0.875rem; }
code { font-family: "JetBrains Mono", monospace; font-size: 0.8rem; }
.buttons { display: flex; gap: 0.75rem; flex-wrap: wrap; }
button { padding: 0.75rem 1rem; border-radius: 1rem; border: 1px solid var(--border); font-weight: 700;
  font-size: 0.875rem; cursor: pointer; background: var(--bg); color: var(--text); }
button.primary { background: var(--brand); color: #ffffff; border-color: var(--brand); }
)CSS";

}  // namespace

std::string server_error_reason(int status) { return "the server answered " + std::to_string(status); }

std::string unreachable_page_html(std::string_view address, std::string_view reason, std::string_view agent_url,
                                  std::chrono::seconds every, RetryBy retry) {
    // The visible address is the logged form, but the script below keeps the full address, so Try
    // again goes back to it unchanged.
    const std::string shown = address_for_log(address);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
                       "<title>Corvanta: dashboard unreachable</title><style>";
    html += kStyle;
    html += "</style></head><body><main id=\"corvanta-unreachable\">";
    html += "<h1>The dashboard cannot be reached</h1>";
    html += "<p id=\"message\">The dashboard at <strong id=\"address\">" + html_escaped(shown) +
            "</strong> cannot be reached: <span id=\"reason\">" + html_escaped(reason) + "</span></p>";
    html += "<div class=\"buttons\"><button type=\"button\" class=\"primary\" id=\"try-again\">Try again</button>"
            "<button type=\"button\" id=\"open-agent\">Open the print agent</button></div>";
    // This sentence is written for both RetryBy values, because the shell's own timer retries on
    // the same schedule.
    html += "<p class=\"muted\" id=\"retry\">Corvanta tries again by itself every " +
            std::to_string(every.count()) + " seconds.</p>";
    html += "<p class=\"muted\">To show another dashboard, start Corvanta with <code>--dashboard https://&hellip;</code>, "
            "or put <code>{\"dashboard\": \"https://&hellip;\"}</code> into its <code>settings.json</code> "
            "(Linux: <code>~/.config/com.corvanta.store/</code>, Windows: <code>%APPDATA%\\com.corvanta.store\\</code>).</p>";
    html += "</main><script>(function () {\n";
    html += "  var address = " + script_string(address) + ";\n";
    html += "  var agent = " + script_string(agent_url) + ";\n";
    // location.replace keeps this error page out of the history, so Back does not return to it;
    // the agent page is opened with assign instead.
    html += "  function again() { location.replace(address); }\n"
            "  document.getElementById('try-again').addEventListener('click', again);\n"
            "  document.getElementById('open-agent').addEventListener('click', function () { location.assign(agent); });\n";
    // setTimeout takes milliseconds, so the default 30 seconds becomes setTimeout(again, 30000).
    if (retry == RetryBy::page)
        html += "  setTimeout(again, " + std::to_string(std::chrono::milliseconds(every).count()) + ");\n";
    html += "})();</script></body></html>\n";
    return html;
}

}  // namespace corvanta::shell
