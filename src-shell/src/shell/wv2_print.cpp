// The WebView2 backend's print route (see wv2_print.hpp and web_view_printer.hpp).
//
// WebView2 gives no event that says when a PDF shown in its built-in viewer has been drawn, and
// Print() before that prints blank pages; older runtimes also failed with printer names outside
// ASCII there. So the document is drawn by our own page with PDF.js into canvases at print
// resolution, and the page's "ready" message is the only thing that starts Print().
//
// The hidden web view shares the windows' environment but has its own controller on a window that
// is never shown and never activated. Every request it makes comes to its own handler: the print
// page's files and the document are served under /print/{token}/, {token} a new random UUID per
// print, and everything else is refused, so the page reaches nothing outside the program. No other
// web view sees this handler, so no page of the dashboard can load the document.
//
// Print options are applied where each belongs: the page chooses the pages and lays each out on the
// paper (pages, fit, orientation, the paper's size; served to it as print-options.json), the print
// settings carry what only the printer does (paper, orientation, duplex, colour, copies). A tray
// cannot be chosen through WebView2, and an option the runtime cannot set is never left out: the
// route answers "not available" and the chain decides.
#include "shell/wv2_print.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/print_options.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "shell/shell.hpp"
#include "shell/web_view_printer.hpp"
#include "shell/wv2_com.hpp"
#include "shell/wv2_runtime.hpp"

namespace corvanta::shell::wv2 {
namespace {

namespace win = platform::win;
using Kind = WebViewPrintError::Kind;

WebViewPrintResult not_available(std::string reason) { return std::unexpected(WebViewPrintError{Kind::NotAvailable, std::move(reason)}); }
WebViewPrintResult failed(std::string reason) { return std::unexpected(WebViewPrintError{Kind::Failed, std::move(reason)}); }

constexpr std::string_view kNoSilentPrint = "this WebView2 runtime cannot print silently (version 1.0.1518 or later is needed)";
constexpr wchar_t kHostClass[] = L"CorvantaPrintHost";

// The print page's files, linked into the program as RCDATA resources (print_page.rc).
struct PageFile {
    std::string_view name;
    const wchar_t* resource;
    std::string_view mime_type;
};
constexpr PageFile kPageFiles[] = {
    {"index.html", L"CORVANTA_PRINT_INDEX", "text/html; charset=utf-8"},
    {"print.js", L"CORVANTA_PRINT_SCRIPT", "text/javascript; charset=utf-8"},
    {"pdf.min.mjs", L"CORVANTA_PRINT_PDFJS", "text/javascript; charset=utf-8"},
    {"pdf.worker.min.mjs", L"CORVANTA_PRINT_PDFJS_WORKER", "text/javascript; charset=utf-8"},
};
constexpr std::string_view kDocumentName = "document.pdf";
// The options the page applies itself (page_options()).
constexpr std::string_view kOptionsName = "print-options.json";
// The staged file's name, which the page takes as its title: the spooler names the job after the
// title, and the job monitor finds the agent's job among others by that name.
constexpr std::string_view kTitleName = "document-name.txt";

// PDF.js's character maps and standard fonts, asked for as "cmaps/{file}" and "standard_fonts/{file}"
// and linked in one resource each under that path in capitals (print_page_fonts.rc). Only plain file
// names are looked up: a name beginning with '#' would name a numbered resource instead.
std::optional<std::wstring> pdfjs_data_resource(std::string_view name) {
    for (const std::string_view folder : {std::string_view("cmaps/"), std::string_view("standard_fonts/")}) {
        if (!name.starts_with(folder)) continue;
        const std::string_view file = name.substr(folder.size());
        const auto plain = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        };
        if (file.empty() || !std::all_of(file.begin(), file.end(), plain)) return std::nullopt;
        std::wstring id;
        for (const char c : name) id.push_back(static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        return id;
    }
    return std::nullopt;
}

// What the print page lays out itself: the chosen pages, the scaling, the orientation of the page
// box and the paper's size. The rest are print settings.
std::string page_options(const PrintOptions& options) {
    auto page = nlohmann::json::object();
    if (!options.pages.empty()) page["pages"] = page_ranges_text(options.pages);
    if (options.fit) page["fit"] = std::string(option_word(*options.fit));
    if (options.orientation) page["orientation"] = std::string(option_word(*options.orientation));
    if (options.paper) page["paper"] = {{"widthMm", options.paper->width_mm}, {"heightMm", options.paper->height_mm}};
    return page.dump();
}

// Why no web view print can apply `options`, before a view is made; nothing when one can.
std::optional<std::string> options_out_of_reach(const PrintOptions& options) {
    if (options.tray) return "the web view cannot choose a paper tray (tray " + *options.tray + ")";
    if (options.paper && !(options.paper->width_mm > 0 && options.paper->height_mm > 0))
        return "the size of paper " + options.paper->name + " is not known, so the web view cannot lay pages out on it";
    return std::nullopt;
}

// The options only ICoreWebView2PrintSettings2 can set, by name.
std::vector<std::string> settings2_options(const PrintOptions& options) {
    std::vector<std::string> names;
    if (options.paper) names.emplace_back("paper");
    if (options.duplex) names.emplace_back("duplex");
    if (options.color) names.emplace_back("color");
    return names;
}

COREWEBVIEW2_PRINT_DUPLEX duplex_setting(Duplex duplex) {
    switch (duplex) {
    case Duplex::OneSided:
        return COREWEBVIEW2_PRINT_DUPLEX_ONE_SIDED;
    case Duplex::LongEdge:
        return COREWEBVIEW2_PRINT_DUPLEX_TWO_SIDED_LONG_EDGE;
    case Duplex::ShortEdge:
        return COREWEBVIEW2_PRINT_DUPLEX_TWO_SIDED_SHORT_EDGE;
    }
    return COREWEBVIEW2_PRINT_DUPLEX_DEFAULT;
}

// The worker's side of one print: the answer, given once.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<WebViewPrintResult> result;

    void settle(WebViewPrintResult value) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result = std::move(value);
        }
        changed.notify_all();
    }
};

struct Printing {
    ComPtr<ICoreWebView2Environment> environment;
    std::string local_origin;
};
// Main thread only.
std::optional<Printing> g_printing;

class PrintJob;
std::shared_ptr<PrintJob> g_job;  // the print running now (main thread only)

class PrintJob : public std::enable_shared_from_this<PrintJob> {
public:
    PrintJob(std::shared_ptr<Outcome> outcome, std::string path, std::string printer, std::uint32_t copies, PrintOptions options)
        : outcome_(std::move(outcome)), path_(std::move(path)), printer_(std::move(printer)), copies_(copies),
          options_(std::move(options)), page_options_(page_options(options_)) {}
    ~PrintJob() {
        // Never started (the loop ended first) or torn down with the backend.
        outcome_->settle(not_available("the program's window has closed"));
        close();
    }
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    void start() {
        if (!g_printing) return finish(not_available("the program's web view is not running"));
        environment_ = g_printing->environment;
        if (FAILED(environment_->QueryInterface(IID_ICoreWebView2Environment6, reinterpret_cast<void**>(environment6_.put()))) ||
            !environment6_)
            return finish(not_available(std::string(kNoSilentPrint)));
        auto token = platform::new_uuid_v4();
        if (!token) return finish(failed("no print address could be made: " + token.error()));
        base_ = g_printing->local_origin + "/print/" + *token + "/";
        page_ = base_ + "index.html";

        host_ = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kHostClass, L"", WS_POPUP, 0, 0, 800, 1100, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!host_) return finish(failed("the print view could not be created: " + platform::last_os_error_text()));
        std::weak_ptr<PrintJob> weak = weak_from_this();
        auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            [weak](HRESULT result, ICoreWebView2Controller* controller) {
                if (auto self = weak.lock()) self->on_controller(result, controller);
                return S_OK;
            });
        if (auto made = checked(environment_->CreateCoreWebView2Controller(host_, created.get()), "the print view could not be created");
            !made)
            return finish(failed(made.error()));
    }

    // Ends the print early: the worker stopped waiting, or the program is closing.
    void abandon(WebViewPrintResult why) { finish(std::move(why)); }

private:
    void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
        if (done_) return;
        if (FAILED(result) || !controller) return finish(failed("the print view could not be created: " + hresult_text(FAILED(result) ? result : E_POINTER)));
        controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
        if (auto ready = set_up(); !ready) return finish(failed(ready.error()));
    }

    Result<void> set_up() {
        if (auto got = checked(controller_->get_CoreWebView2(web_view_.put()), "the print view is not available"); !got) return got;
        if (FAILED(web_view_->QueryInterface(IID_ICoreWebView2_16, reinterpret_cast<void**>(web_view16_.put()))) || !web_view16_) {
            finish(not_available(std::string(kNoSilentPrint)));
            return {};
        }
        RECT bounds{0, 0, 800, 1100};
        controller_->put_Bounds(bounds);
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
            settings->put_IsScriptEnabled(TRUE);
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
        }
        std::weak_ptr<PrintJob> weak = weak_from_this();
        if (auto added = subscribe<IID_ICoreWebView2NavigationStartingEventHandler>(
                web_view_.get(), &ICoreWebView2::add_NavigationStarting,
                [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    // The print page only: a link or script in a document cannot take the view elsewhere.
                    win::CoTaskString uri;
                    auto self = weak.lock();
                    if (!self || FAILED(args->get_Uri(uri.put())) || win::to_utf8(win::view(uri.get())) != self->page_)
                        args->put_Cancel(TRUE);
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        if (auto added = subscribe<IID_ICoreWebView2NavigationCompletedEventHandler>(
                web_view_.get(), &ICoreWebView2::add_NavigationCompleted,
                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                    BOOL success = FALSE;
                    auto self = weak.lock();
                    if (self && SUCCEEDED(args->get_IsSuccess(&success)) && !success && !self->printing_)
                        self->finish(failed("the print page could not be loaded"));
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        if (auto added = subscribe<IID_ICoreWebView2WebMessageReceivedEventHandler>(
                web_view_.get(), &ICoreWebView2::add_WebMessageReceived,
                [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    if (auto self = weak.lock()) self->on_message(args);
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        if (auto added = subscribe<IID_ICoreWebView2NewWindowRequestedEventHandler>(
                web_view_.get(), &ICoreWebView2::add_NewWindowRequested,
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    args->put_Handled(TRUE);
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        if (auto added = subscribe<IID_ICoreWebView2ProcessFailedEventHandler>(
                web_view_.get(), &ICoreWebView2::add_ProcessFailed,
                [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
                    if (auto self = weak.lock()) self->finish(failed("the print view's web process ended"));
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        // Every request of this view, whatever its address, comes to us.
        if (auto added = checked(web_view_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                                 "the print view could not be set up");
            !added)
            return added;
        if (auto added = subscribe<IID_ICoreWebView2WebResourceRequestedEventHandler>(
                web_view_.get(), &ICoreWebView2::add_WebResourceRequested,
                [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    if (auto self = weak.lock()) self->serve(args);
                    return S_OK;
                },
                "the print view could not be set up");
            !added)
            return added;
        return checked(web_view_->Navigate(win::to_wide(page_).c_str()), "the print page could not be loaded");
    }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        win::CoTaskString uri;
        if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put()))) return;
        const std::string address = win::to_utf8(win::view(uri.get()));
        ComPtr<IStream> stream;
        std::string_view mime;
        if (address.starts_with(base_)) {
            const std::string_view name = std::string_view(address).substr(base_.size());
            if (name == kDocumentName) {
                ::SHCreateStreamOnFileEx(win::to_wide(path_).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                         nullptr, stream.put());
                mime = "application/pdf";
            }
            if (name == kOptionsName) {
                stream = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page_options_.data()),
                                                                   static_cast<UINT>(page_options_.size())));
                mime = "application/json";
            }
            if (name == kTitleName) {
                const auto slash = path_.find_last_of("/\\");
                title_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
                stream = ComPtr<IStream>::adopt(
                    ::SHCreateMemStream(reinterpret_cast<const BYTE*>(title_.data()), static_cast<UINT>(title_.size())));
                mime = "text/plain; charset=utf-8";
            }
            for (const auto& file : kPageFiles) {
                if (file.name != name) continue;
                stream = resource_stream(file.resource);
                mime = file.mime_type;
            }
            if (const auto data = pdfjs_data_resource(name)) {
                stream = resource_stream(data->c_str());
                mime = "application/octet-stream";
            }
        }
        const bool found = static_cast<bool>(stream);
        if (!found) {
            static constexpr std::string_view kNotFound = "Not Found";
            stream = ComPtr<IStream>::adopt(
                ::SHCreateMemStream(reinterpret_cast<const BYTE*>(kNotFound.data()), static_cast<UINT>(kNotFound.size())));
            mime = "text/plain; charset=utf-8";
        }
        if (!stream) return;
        ComPtr<ICoreWebView2WebResourceResponse> response;
        const std::wstring headers = win::to_wide("Content-Type: " + std::string(mime));
        if (FAILED(environment_->CreateWebResourceResponse(stream.get(), found ? 200 : 404, found ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.put())))
            return;
        args->put_Response(response.get());
    }

    static ComPtr<IStream> resource_stream(const wchar_t* name) {
        HMODULE module = ::GetModuleHandleW(nullptr);
        HRSRC found = ::FindResourceW(module, name, RT_RCDATA);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        if (!bytes) return {};
        return ComPtr<IStream>::adopt(::SHCreateMemStream(static_cast<const BYTE*>(bytes), ::SizeofResource(module, found)));
    }

    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        win::CoTaskString source, text;
        if (done_ || printing_ || FAILED(args->get_Source(source.put())) || win::to_utf8(win::view(source.get())) != page_) return;
        if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;
        const auto message = nlohmann::json::parse(win::to_utf8(win::view(text.get())), nullptr, false);
        if (!message.is_object()) return;
        if (const auto error = message.find("error"); error != message.end() && error->is_string())
            return finish(failed("the document could not be drawn: " + error->get<std::string>().substr(0, 300)));
        // The page will not print what the options ask: its own words.
        if (const auto refused = message.find("refused"); refused != message.end() && refused->is_string())
            return finish(failed(refused->get<std::string>().substr(0, 300)));
        // The page ranges select no page of the document's count: worded as on every print system.
        if (const auto count = message.find("noPages"); count != message.end() && count->is_number_unsigned() &&
                                                         count->get<std::uint64_t>() <= UINT32_MAX) {
            return finish(std::unexpected(WebViewPrintError{
                Kind::NoPagesSelected, no_pages_selected_text(count->get<std::uint32_t>(), options_.pages)}));
        }
        if (message.value("ready", false) != true) return;
        print(message.value("landscape", false));
    }

    void print(bool landscape) {
        printing_ = true;
        ComPtr<ICoreWebView2PrintSettings> settings;
        if (auto made = checked(environment6_->CreatePrintSettings(settings.put()), "the print settings could not be made"); !made)
            return finish(failed(made.error()));
        ComPtr<ICoreWebView2PrintSettings2> settings2;
        if (!settings || FAILED(settings->QueryInterface(IID_ICoreWebView2PrintSettings2, reinterpret_cast<void**>(settings2.put()))) ||
            !settings2) {
            if (const auto names = settings2_options(options_); !names.empty())
                return finish(not_available("this WebView2 runtime cannot set " + comma_joined(names) +
                                            " (ICoreWebView2PrintSettings2 is missing)"));
            return finish(not_available(std::string(kNoSilentPrint)));
        }
        // The orientation asked for, else the first printed page's, as the page laid the sheets out.
        if (options_.orientation) landscape = *options_.orientation == Orientation::Landscape;
        settings->put_Orientation(landscape ? COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE : COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT);
        settings->put_ShouldPrintHeaderAndFooter(FALSE);
        settings->put_ShouldPrintBackgrounds(TRUE);
        settings->put_MarginTop(0);
        settings->put_MarginBottom(0);
        settings->put_MarginLeft(0);
        settings->put_MarginRight(0);
        if (auto set = checked(settings2->put_PrinterName(win::to_wide(printer_).c_str()), "the printer could not be chosen"); !set)
            return finish(failed(set.error()));
        if (auto set = checked(settings2->put_Copies(static_cast<INT32>(copies_)), "the copy count could not be set"); !set)
            return finish(failed(set.error()));
        if (auto applied = apply_options(settings.get(), settings2.get()); !applied) return finish(not_available(applied.error()));
        std::weak_ptr<PrintJob> weak = weak_from_this();
        auto completed = make_handler<ICoreWebView2PrintCompletedHandler, IID_ICoreWebView2PrintCompletedHandler, HRESULT,
                                      COREWEBVIEW2_PRINT_STATUS>([weak](HRESULT result, COREWEBVIEW2_PRINT_STATUS status) {
            if (auto self = weak.lock()) self->finish(print_outcome(result, status));
            return S_OK;
        });
        const HRESULT started = web_view16_->Print(settings.get(), completed.get());
        if (FAILED(started)) finish(failed(hresult_text(started)));
    }

    // The printer's part of the options; an option the runtime refuses is named, never left out.
    Result<void> apply_options(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintSettings2* settings2) const {
        const auto set = [](HRESULT result, std::string_view name) -> Result<void> {
            return checked(result, "the web view could not set " + std::string(name));
        };
        if (options_.paper) {
            // The paper's own sides, short one first; the orientation turns it.
            const double short_side = std::min(options_.paper->width_mm, options_.paper->height_mm) / 25.4;
            const double long_side = std::max(options_.paper->width_mm, options_.paper->height_mm) / 25.4;
            if (auto done = set(settings2->put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM), "paper"); !done) return done;
            if (auto done = set(settings->put_PageWidth(short_side), "paper"); !done) return done;
            if (auto done = set(settings->put_PageHeight(long_side), "paper"); !done) return done;
        }
        if (options_.duplex)
            if (auto done = set(settings2->put_Duplex(duplex_setting(*options_.duplex)), "duplex"); !done) return done;
        if (options_.color) {
            const auto mode = *options_.color == ColorMode::Color ? COREWEBVIEW2_PRINT_COLOR_MODE_COLOR : COREWEBVIEW2_PRINT_COLOR_MODE_GRAYSCALE;
            if (auto done = set(settings2->put_ColorMode(mode), "color"); !done) return done;
        }
        return {};
    }

    static WebViewPrintResult print_outcome(HRESULT result, COREWEBVIEW2_PRINT_STATUS status) {
        if (FAILED(result)) return failed(hresult_text(result));
        switch (status) {
        case COREWEBVIEW2_PRINT_STATUS_SUCCEEDED:
            return {};
        case COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE:
            return failed("the printer is not available");
        default:
            return failed("the web view could not print the document");
        }
    }

    // Gives the worker its answer and lets the view go from the loop, not from inside its own event.
    void finish(WebViewPrintResult result) {
        if (done_) return;
        done_ = true;
        outcome_->settle(std::move(result));
        post_to_main([self = shared_from_this()] {
            self->close();
            if (g_job == self) g_job.reset();
        });
    }

    void close() {
        if (controller_) controller_->Close();
        controller_.reset();
        web_view16_.reset();
        web_view_.reset();
        if (host_) ::DestroyWindow(std::exchange(host_, nullptr));
    }

    std::shared_ptr<Outcome> outcome_;
    std::string path_, printer_;
    std::uint32_t copies_;
    PrintOptions options_;
    std::string page_options_;  // served as kOptionsName
    std::string base_, page_;
    std::string title_;  // the staged file's name, served as kTitleName
    HWND host_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Environment6> environment6_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    ComPtr<ICoreWebView2_16> web_view16_;
    bool printing_ = false;  // Print() was called
    bool done_ = false;
};

// One web-view print at a time: the next worker waits here for its turn.
std::mutex g_turn;

}  // namespace

void start_printing(ICoreWebView2Environment* environment, const std::string& local_origin) {
    WNDCLASSEXW host_class{};
    host_class.cbSize = sizeof host_class;
    host_class.lpfnWndProc = &::DefWindowProcW;
    host_class.hInstance = ::GetModuleHandleW(nullptr);
    host_class.lpszClassName = kHostClass;
    ::RegisterClassExW(&host_class);  // ERROR_CLASS_ALREADY_EXISTS is fine; a real failure shows at creation
    g_printing = Printing{ComPtr<ICoreWebView2Environment>::share(environment), local_origin};
}

void stop_printing() {
    g_printing.reset();
    if (auto job = std::exchange(g_job, nullptr)) job->abandon(not_available("the program's window has closed"));
}

}  // namespace corvanta::shell::wv2

namespace corvanta::shell {

WebViewPrint web_view_print() {
    return [](const std::string& path, const std::string& printer, std::uint32_t copies,
              const PrintOptions& options) -> WebViewPrintResult {
        using wv2::not_available;
        // The chain never sends what the web view cannot apply; if it comes anyway, nothing prints.
        if (auto reason = wv2::options_out_of_reach(options)) return not_available(std::move(*reason));
        // The UI thread would wait for itself.
        if (on_main_thread()) return not_available("the web view cannot print from the window's own thread");
        std::lock_guard turn(wv2::g_turn);
        auto outcome = std::make_shared<wv2::Outcome>();
        auto job = std::make_shared<wv2::PrintJob>(outcome, path, printer, copies, options);
        const bool posted = post_to_main([job = std::move(job)]() mutable {
            wv2::g_job = job;
            job->start();
        });
        if (!posted) return not_available("the program's window is not running");
        std::unique_lock lock(outcome->mutex);
        if (!outcome->changed.wait_for(lock, kWebViewPrintLimit, [&] { return outcome->result.has_value(); })) {
            lock.unlock();
            // Ends the view before the next print's turn: posted tasks run in order.
            post_to_main([] {
                if (auto running = std::exchange(wv2::g_job, nullptr)) running->abandon(wv2::failed("timed out"));
            });
            return wv2::failed("the web view gave no answer within " + std::to_string(kWebViewPrintLimit.count()) + " seconds");
        }
        return std::move(*outcome->result);
    };
}

}  // namespace corvanta::shell
