/*
 * Gathers the diagnostics bundle's files in memory and writes them as one zip, and stores the
 * agent page's reported state. Every text that may hold a web address goes through
 * without_address_secrets. The page state passes page_state_for_keeping both when save_page_state
 * stores it and when page_text reads it back, so the bundle carries the masked form even of a file
 * edited by hand. A part that runs into trouble writes it as text in its own file, as an "error"
 * member or a placeholder line, and the other parts are still built.
 */
#include "lib/diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/event_log.hpp"
#include "core/print_options.hpp"
#include "lib/version.hpp"
#include "platform/filesystem.hpp"
#include "print_requests.hpp"

namespace corvanta {
namespace {

// The log folder holds five files of 1 MiB at most (log_file.hpp); anything larger is not ours.
constexpr std::uint64_t kLogFileLimit = 4 * 1024 * 1024;
constexpr std::size_t kLogFilesKept = 16;
constexpr std::size_t kPageStateLimit = 1024 * 1024;
constexpr std::size_t kRecentJobsKept = 50;

std::string json_text(const nlohmann::ordered_json& value) {
    // Uses a two-space indent and a final newline. Invalid UTF-8 is replaced rather than thrown
    // on, so an odd byte in a printer or job name cannot stop the bundle.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Every text in `value`, at any depth, without the secrets of web addresses.
nlohmann::json scrubbed(const nlohmann::json& value) {
    // Strings are scrubbed and other scalars are kept. Arrays and objects are copied, and each
    // element or member value is rewritten while the keys stay as they are.
    if (value.is_string()) return without_address_secrets(value.get<std::string>());
    if (!value.is_structured()) return value;
    nlohmann::json copy = value;
    for (auto& item : copy) item = scrubbed(item);
    return copy;
}

std::string about_text(const DiagnosticsSources& sources) {
    std::string text = "Corvanta " + std::string(kVersion) + " (" + std::string(kPlatform) + ")\n";
    text += "Web engine: " + sources.web_engine + "\n";
    text += "Operating system: " + sources.operating_system + "\n";
    for (const auto& [label, value] : sources.about) text += label + ": " + without_address_secrets(value) + "\n";
    return text;
}

std::string printers_text(PrintBackend* backend) {
    if (!backend) return json_text({{"error", "no print system"}});
    auto printers = backend->list_printers();
    if (!printers) return json_text({{"error", "Failed to list the printers: " + printers.error()}});
    auto listed = printers_to_json(*printers);
    // Runs one capabilities query per printer and matches it by index to the listed entry. A query
    // that fails adds capabilitiesError to that printer alone.
    for (std::size_t i = 0; i < printers->size(); ++i) {
        auto capabilities = get_printer_capabilities(*backend, (*printers)[i].name);
        if (capabilities) {
            listed[i]["capabilities"] = capabilities_to_json(*capabilities);
        } else {
            listed[i]["capabilitiesError"] = capabilities.error();
        }
    }
    return json_text(listed);
}

std::string page_text(const std::filesystem::path& state_file) {
    auto stored = platform::read_small_regular_file(state_file, kPageStateLimit);
    // A failed read and an empty answer, meaning nothing is stored yet, give different texts.
    if (!stored) return json_text({{"error", "the agent page's state cannot be read: " + stored.error()}});
    if (!*stored) return json_text({{"error", "the agent page has not reported its settings on this computer"}});
    // With exceptions off, text that is not JSON comes back discarded instead of throwing.
    auto parsed = nlohmann::json::parse(**stored, nullptr, /*allow_exceptions=*/false);
    // Kept in the masked form already; made so again, so a file changed by hand cannot carry more.
    auto kept = parsed.is_discarded() ? Result<nlohmann::json>(fail("not JSON")) : page_state_for_keeping(parsed);
    if (!kept) return json_text({{"error", "the agent page's state is damaged: " + kept.error()}});
    return json_text(*kept);
}

void add_log_files(const std::optional<std::filesystem::path>& folder, std::vector<platform::ZipEntry>& entries) {
    if (!folder) return;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // A folder that cannot be opened sets `error` and yields no entries, so the bundle then holds
    // no logs.
    for (const auto& item : std::filesystem::directory_iterator(*folder, error))
        if (item.is_regular_file(error) && item.path().extension() == ".log") files.push_back(item.path());
    // Sorting by path means the 16 files kept are the first by name, and the same ones on every
    // run.
    std::sort(files.begin(), files.end());
    if (files.size() > kLogFilesKept) files.resize(kLogFilesKept);
    for (const auto& file : files) {
        // A file that cannot be read still gets its entry, with a line saying so.
        auto bytes = platform::read_regular_file(file, kLogFileLimit);
        entries.push_back({"logs/" + platform::path_to_text(file.filename()),
                           bytes ? without_address_secrets(*bytes) : std::string("(this log file could not be read)\n")});
    }
}

}  // namespace

std::string masked_identifier(std::string_view identifier) {
    // The last 4 characters, counted as UTF-8 sequences so none is cut in half.
    std::size_t start = identifier.size();
    // Each pass steps back over one whole character: one byte, then any continuation bytes
    // (10xxxxxx) until a lead byte. For "ab12cd34", start stops at 4 and the result is "…cd34".
    for (int kept = 0; kept < 4 && start > 0; ++kept) {
        do {
            --start;
        } while (start > 0 && (static_cast<unsigned char>(identifier[start]) & 0xC0) == 0x80);
    }
    // A start of 0 means four characters or fewer, where the mask would show the whole identifier,
    // so "7f3a" gives "(not shown)".
    if (start == 0) return "(not shown)";
    return "…" + std::string(identifier.substr(start));
}

std::string without_address_secrets(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
        // The scheme: letters, digits, '+', '-', '.' before "://".
        std::size_t begin = mark;
        // The scheme scan stops at `done`, so it cannot reach back into an address already
        // rewritten.
        while (begin > done && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '+' ||
                                text[begin - 1] == '-' || text[begin - 1] == '.'))
            --begin;
        // A "://" with no scheme before it is left as it is and copied along with the rest later.
        if (begin == mark) continue;
        std::size_t end = mark + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
               text[end] != '\'' && text[end] != '<' && text[end] != '>')
            ++end;
        out.append(text.substr(done, begin - done));
        out += address_for_log(text.substr(begin, end - begin));
        done = end;
        // The for step adds 3, so the next search begins at `end`.
        mark = end - 3;  // the next search starts after this address
    }
    out.append(text.substr(done));
    return out;
}

Result<nlohmann::json> page_state_for_keeping(const nlohmann::json& reported) {
    if (!reported.is_object()) return fail("the page state must be an object");
    const auto settings = reported.find("settings");
    if (settings == reported.end() || !settings->is_object()) return fail("the page state has no settings object");
    nlohmann::json kept_settings = nlohmann::json::object();
    // Only these three settings are kept, and every other member of settings or of the state is
    // dropped. A missing setting is left out, but one that is not a text refuses the whole state.
    for (const char* name : {"serverUrl", "printerUuid", "targetPrinter"}) {
        const auto value = settings->find(name);
        if (value == settings->end()) continue;
        if (!value->is_string()) return fail(std::string("the setting ") + name + " must be a text");
        const auto text = value->get<std::string>();
        if (std::string_view(name) == "printerUuid") {
            // An empty identifier stays empty instead of becoming "(not shown)".
            kept_settings[name] = text.empty() ? "" : masked_identifier(text);
        } else if (std::string_view(name) == "serverUrl") {
            // The server address is the whole value, so it goes to address_for_log directly.
            // targetPrinter is free text that may only contain an address.
            kept_settings[name] = address_for_log(text);
        } else {
            kept_settings[name] = without_address_secrets(text);
        }
    }
    nlohmann::json jobs = nlohmann::json::array();
    if (const auto reported_jobs = reported.find("recentJobs"); reported_jobs != reported.end()) {
        if (!reported_jobs->is_array()) return fail("recentJobs must be a list");
        for (const auto& job : *reported_jobs) {
            // Counts kept jobs only: entries that are not objects are skipped and do not use up
            // the 50.
            if (jobs.size() == kRecentJobsKept) break;
            if (job.is_object()) jobs.push_back(scrubbed(job));
        }
    }
    // Both members are always present, and an absent recentJobs becomes an empty list.
    return nlohmann::json{{"settings", kept_settings}, {"recentJobs", jobs}};
}

Result<std::filesystem::path> page_state_path() {
    auto state = platform::user_state_directory();
    if (!state) return fail(state.error());
    return *state / "com.corvanta.store" / "page-state.json";
}

std::vector<platform::ZipEntry> diagnostics_entries(const DiagnosticsSources& sources) {
    std::vector<platform::ZipEntry> entries;
    entries.push_back({"about.txt", about_text(sources)});
    entries.push_back({"printers.json", printers_text(sources.print_backend)});
    entries.push_back({"page.json", page_text(sources.page_state_file)});
    add_log_files(sources.log_folder, entries);
    return entries;
}

Result<void> write_diagnostics(const std::filesystem::path& zip, const DiagnosticsSources& sources) {
    const auto entries = diagnostics_entries(sources);
    return platform::write_zip(zip, entries);
}

shell::Plugin diagnostics_plugin(std::filesystem::path state_file) {
    shell::Plugin plugin;
    plugin.name = "diagnostics";
    plugin.commands["save_page_state"] = [state_file](CommandCall& call, const Caller&, shell::App&) {
        const auto* reported = std::get_if<nlohmann::json>(&call.payload);
        // A payload that is not JSON is refused before anything is written, as is any state that
        // page_state_for_keeping refuses.
        auto kept = reported ? page_state_for_keeping(*reported) : Result<nlohmann::json>(fail("the page state must be JSON"));
        if (!kept) return call.responder.reject_text("Page state refused: " + kept.error());
        std::error_code error;
        std::filesystem::create_directories(state_file.parent_path(), error);
        // The state is stored compact, with invalid UTF-8 replaced so the dump cannot throw.
        if (auto written = platform::write_file(state_file, kept->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            !written)
            return call.responder.reject_text("Page state not kept: " + written.error());
        call.responder.resolve_json("null");
    };
    return plugin;
}

}  // namespace corvanta
