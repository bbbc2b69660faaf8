// The WebView2 backend's window (see wv2_window.hpp).
#include "shell/wv2_window.hpp"

#include <commdlg.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/admission.hpp"
#include "core/event_log.hpp"
#include "platform/opener.hpp"
#include "platform/os_error.hpp"
#include "shell/error_page.hpp"
#include "shell/wv2_bridge.hpp"
#include "shell/wv2_error_page.hpp"
#include "shell/wv2_runtime.hpp"

namespace corvanta::shell::wv2 {

namespace win = platform::win;

struct Window::Private {};

namespace {

constexpr wchar_t kWindowClass[] = L"CorvantaWindow";
// IDI_APPLICATION's number: the icon group in corvanta.rc.
constexpr WORD kIconGroup = 32512;
// The timers of delayed reloads after a web process ended: this one for the first page, the next
// numbers for the pages after it.
constexpr UINT_PTR kFirstReloadTimer = 1;
// The timers of the dashboard's error page (a new attempt at the address), one per page likewise.
constexpr UINT_PTR kFirstRetryTimer = 0x100;
// How many watched navigations under way a view remembers; older ones have long completed.
constexpr UINT64 kRememberedNavigations = 64;
// How many documents back a document key is remembered (see begin_document).
constexpr std::uint64_t kRememberedDocuments = 16;

// The command numbers of the menu bar's entries, in order.
constexpr UINT kFirstMenuCommand = 100;
// The Help menu's entries.
constexpr UINT kOpenLogFolderCommand = 90;
constexpr UINT kAboutCommand = 91;
constexpr UINT kSaveDiagnosticsCommand = 92;

using MenuHandle = platform::UniqueResource<HMENU, ::DestroyMenu>;

// A menu entry's label in Win32's form: the mnemonic's '_' becomes '&', and a literal '&' is doubled.
std::wstring win32_menu_label(const std::string& label) {
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') text += "&&";
        else if (label[i] == '_' && i + 1 < label.size()) text += '&';
        else text += label[i];
    }
    return win::to_wide(text);
}

// The window's menu bar: the configured drop-down menu and the Help menu, whose entries are
// commands (WM_COMMAND).
Result<MenuHandle> create_menu_bar(const WindowConfig& config, const HelpInfo& help) {
    const auto failed = [&] {
        return fail("the menu of window " + config.label + " could not be created: " + platform::last_os_error_text());
    };
    MenuHandle menu(::CreatePopupMenu());
    if (!menu) return failed();
    for (std::size_t i = 0; i < config.menu.size(); ++i) {
        if (!::AppendMenuW(menu.get(), MF_STRING, kFirstMenuCommand + i, win32_menu_label(config.menu[i].label).c_str()))
            return failed();
    }
    MenuHandle bar(::CreateMenu());
    if (!bar) return failed();
    if (!::AppendMenuW(bar.get(), MF_POPUP, reinterpret_cast<UINT_PTR>(menu.get()), win32_menu_label(config.menu_title).c_str()))
        return failed();
    static_cast<void>(menu.release());  // the bar destroys its drop-down menu with itself
    MenuHandle help_menu(::CreatePopupMenu());
    if (!help_menu) return failed();
    if (!help.log_folder.empty() && !::AppendMenuW(help_menu.get(), MF_STRING, kOpenLogFolderCommand, L"Open &log folder"))
        return failed();
    if (help.save_diagnostics &&
        !::AppendMenuW(help_menu.get(), MF_STRING, kSaveDiagnosticsCommand, L"Save &diagnostics\u2026"))
        return failed();
    if (!::AppendMenuW(help_menu.get(), MF_STRING, kAboutCommand, L"&About Corvanta")) return failed();
    if (!::AppendMenuW(bar.get(), MF_POPUP, reinterpret_cast<UINT_PTR>(help_menu.get()), L"&Help")) return failed();
    static_cast<void>(help_menu.release());
    return bar;
}

// Window styles from the configuration. Settings this backend has no form for are refused rather
// than silently ignored; the program's configuration sets none of them.
Result<std::pair<DWORD, DWORD>> window_styles(const WindowConfig& config) {
    if (config.fullscreen || config.transparent || config.always_on_bottom || config.visible_on_all_workspaces ||
        config.incognito || config.browser_extensions || !config.focusable || !config.shadow)
        return fail("window " + config.label + " asks for a setting the WebView2 window does not support");
    DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
    if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!config.maximizable) style &= ~WS_MAXIMIZEBOX;
    if (!config.minimizable) style &= ~WS_MINIMIZEBOX;
    DWORD ex_style = 0;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    return std::pair{style, ex_style};
}

}  // namespace

Result<void> Window::register_class() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Window::window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    // LR_SHARED: the system owns these icons; they are never destroyed by us.
    window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                           ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("the window class could not be registered: " + platform::last_os_error_text());
    return {};
}

Window::Window(Private, App& app, const WindowConfig& config, Destroyed destroyed)
    : app_(app), config_(config), destroyed_(std::move(destroyed)) {}

Window::~Window() {
    // Reached with a live window only when creation failed half-way or at teardown.
    if (hwnd_) ::DestroyWindow(hwnd_);
}

Result<std::shared_ptr<Window>> Window::create(App& app, const WindowConfig& config, ICoreWebView2Environment* environment,
                                               Destroyed destroyed) {
    auto window = std::make_shared<Window>(Private{}, app, config, std::move(destroyed));
    if (auto made = window->create_native_window(); !made) return fail(made.error());
    if (auto made = window->create_first_page(environment); !made) return fail(made.error());
    window->show();
    // The other pages' views are asked for once the first page has started loading, and arrive
    // from the message loop: they do not delay the first page.
    window->create_other_pages();
    return window;
}

Result<void> Window::create_native_window() {
    auto styles = window_styles(config_);
    if (!styles) return fail(styles.error());
    const auto [style, ex_style] = *styles;
    MenuHandle menu;
    if (!config_.menu.empty()) {
        auto made = create_menu_bar(config_, app_.context().help);
        if (!made) return fail(made.error());
        menu = std::move(*made);
    }
    // Created hidden at a place the system picks, then sized for the DPI of the monitor it landed on.
    hwnd_ = ::CreateWindowExW(ex_style, kWindowClass, win::to_wide(config_.title).c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu.get(),
                              ::GetModuleHandleW(nullptr), this);
    if (!hwnd_) return fail("window " + config_.label + " could not be created: " + platform::last_os_error_text());
    const bool has_menu = menu.get() != nullptr;
    static_cast<void>(menu.release());  // the window destroys its menu with itself

    // The configured size is the inner (client) size in logical pixels, 96 per inch. The menu bar
    // lies outside the client area, so the web view keeps the full configured size.
    const UINT dpi = ::GetDpiForWindow(hwnd_);
    RECT frame{0, 0, ::MulDiv(config_.width, static_cast<int>(dpi), 96), ::MulDiv(config_.height, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectExForDpi(&frame, style, has_menu ? TRUE : FALSE, ex_style, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0, y = 0;
    if (config_.center) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
        x = monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - width) / 2;
        y = monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - height) / 2;
    } else {
        flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(hwnd_, nullptr, x, y, width, height, flags);
    if (!config_.closable) ::EnableMenuItem(::GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (config_.content_protected) ::SetWindowDisplayAffinity(hwnd_, WDA_EXCLUDEFROMCAPTURE);
    return {};
}

Window::Page& Window::add_page(std::string url) {
    auto page = std::make_unique<Page>();
    const auto& local = app_.context().local_origin;
    page->keep_running = url == local || url.starts_with(local + "/");
    page->url = std::move(url);
    page->reload_timer = kFirstReloadTimer + pages_.size();
    page->retry_timer = kFirstRetryTimer + pages_.size();
    pages_.push_back(std::move(page));
    return *pages_.back();
}

Result<void> Window::create_first_page(ICoreWebView2Environment* environment) {
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    const std::string failed = "the web view of window " + config_.label + " could not be created";
    auto controller = await_completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
            return environment->CreateCoreWebView2Controller(hwnd_, handler);
        },
        failed, failed);
    if (!controller) return fail(controller.error());
    Page& page = add_page(config_.url);
    page.controller = std::move(*controller);
    if (auto got = checked(page.controller->get_CoreWebView2(page.web_view.put()), "the web view is not available"); !got)
        return got;
    shown_ = &page;
    fit_web_views();
    return set_up_page(page);
}

// The menu's other pages, each in a view of its own, created under the shown one. A page whose view
// cannot be created is reported; the window goes on with the pages it has.
void Window::create_other_pages() {
    std::vector<std::string> urls;
    for (const auto& entry : config_.menu)
        if (!page_for(entry.url) && std::ranges::find(urls, entry.url) == urls.end()) urls.push_back(entry.url);
    std::weak_ptr<Window> weak = weak_from_this();
    for (auto& url : urls) {
        auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            [weak, url](HRESULT result, ICoreWebView2Controller* controller) {
                auto self = weak.lock();
                if (!self) {
                    if (controller) controller->Close();  // the window went while the view was being made
                    return S_OK;
                }
                if (!self->hwnd_ || self->page_for(url)) {
                    if (controller) controller->Close();
                    return S_OK;
                }
                const std::string what = "the web view of " + url + " in window " + self->config_.label + " could not be created";
                auto made = checked(SUCCEEDED(result) && !controller ? E_POINTER : result, what);
                if (made) {
                    Page& page = self->add_page(url);
                    page.controller = ComPtr<ICoreWebView2Controller>::share(controller);
                    made = checked(page.controller->get_CoreWebView2(page.web_view.put()), what);
                    if (made) {
                        self->fit_web_views();
                        self->apply_page_visibility();
                        made = self->set_up_page(page);
                    }
                    if (made && self->wanted_ == url) {
                        self->wanted_.clear();
                        self->show_page_view(page);
                    }
                }
                if (!made) std::fprintf(stderr, "corvanta: %s\n", made.error().c_str());
                return S_OK;
            });
        if (auto started = checked(environment_->CreateCoreWebView2Controller(hwnd_, created.get()),
                                   "the web view of " + url + " in window " + config_.label + " could not be created");
            !started)
            std::fprintf(stderr, "corvanta: %s\n", started.error().c_str());
    }
}

// Gives a page's view the settings, the bridge, the local origin's handler, crash recovery and the
// page scripts, then starts loading its page. Every page's view gets the same.
Result<void> Window::set_up_page(Page& page) {
    ICoreWebView2* web_view = page.web_view.get();
    Page* const target = &page;
    ComPtr<ICoreWebView2Settings> settings;
    if (auto got = checked(web_view->get_Settings(settings.put()), "the web view's settings are not available"); !got)
        return got;
    settings->put_IsScriptEnabled(config_.javascript ? TRUE : FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(config_.zoom_hotkeys ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(kDeveloperTools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(kDeveloperTools ? TRUE : FALSE);

    std::weak_ptr<Window> weak = weak_from_this();

    // Only the top-level document's messages arrive here: messages from frames go to the frame's
    // own event, which is never subscribed.
    if (auto added = subscribe<IID_ICoreWebView2WebMessageReceivedEventHandler>(
            web_view, &ICoreWebView2::add_WebMessageReceived,
            [weak, target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (auto self = weak.lock()) self->on_web_message(*target, args);
                return S_OK;
            },
            "the bridge could not be set up");
        !added)
        return added;

    if (auto added = subscribe<IID_ICoreWebView2ContentLoadingEventHandler>(
            web_view, &ICoreWebView2::add_ContentLoading,
            [weak, target](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                if (auto self = weak.lock()) begin_document(*target);
                return S_OK;
            },
            "the bridge could not be set up");
        !added)
        return added;

    if (auto added = subscribe<IID_ICoreWebView2ProcessFailedEventHandler>(
            web_view, &ICoreWebView2::add_ProcessFailed,
            [weak, target](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                if (auto self = weak.lock()) self->on_process_failed(*target, kind);
                return S_OK;
            },
            "process failures could not be watched");
        !added)
        return added;

    // The program has exactly one window: a page's window.open() or an uncaught new-window link
    // opens nothing (the opener's link interception hands such links to the system instead).
    if (auto added = subscribe<IID_ICoreWebView2NewWindowRequestedEventHandler>(
            web_view, &ICoreWebView2::add_NewWindowRequested,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                return S_OK;
            },
            "popups could not be blocked");
        !added)
        return added;

    // A navigation to another page of the window is shown in that page's own view.
    if (auto added = subscribe<IID_ICoreWebView2NavigationStartingEventHandler>(
            web_view, &ICoreWebView2::add_NavigationStarting,
            [weak, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (auto self = weak.lock()) self->on_navigation_starting(*target, args);
                return S_OK;
            },
            "navigations could not be watched");
        !added)
        return added;

    // A dashboard that cannot be loaded gets the agent's own error page instead of the runtime's.
    if (auto added = subscribe<IID_ICoreWebView2NavigationCompletedEventHandler>(
            web_view, &ICoreWebView2::add_NavigationCompleted,
            [weak, target](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                if (auto self = weak.lock()) self->on_navigation_completed(*target, args);
                return S_OK;
            },
            "navigations could not be watched");
        !added)
        return added;

    // The embedded page files, answered for the local origin only; every other request goes to
    // the network as usual.
    const auto filter = win::to_wide(app_.context().local_origin + "/*");
    if (auto added = checked(web_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                             "the local origin could not be served");
        !added)
        return added;
    if (auto added = subscribe<IID_ICoreWebView2WebResourceRequestedEventHandler>(
            web_view, &ICoreWebView2::add_WebResourceRequested,
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (auto self = weak.lock()) self->on_web_resource_requested(args);
                return S_OK;
            },
            "the local origin could not be served");
        !added)
        return added;

    const auto script = win::to_wide(page_script(app_.plugin_init_scripts()));
    if (auto added = checked(web_view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr), "the bridge script could not be added");
        !added)
        return added;

    return checked(web_view->Navigate(win::to_wide(page.url).c_str()), "window " + config_.label + " could not load " + page.url);
}

void Window::show() {
    if (!config_.visible) return;
    int command = config_.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    if (config_.maximized) command = SW_SHOWMAXIMIZED;
    ::ShowWindow(hwnd_, command);
    ::UpdateWindow(hwnd_);
    if (config_.focus && shown_ && shown_->controller) shown_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Window::present() {
    if (!hwnd_) return;
    ::ShowWindow(hwnd_, ::IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    // Allowed because the start that handed over called AllowSetForegroundWindow for us; without
    // that Windows only flashes the taskbar button.
    ::SetForegroundWindow(hwnd_);
}

void Window::show_page(const std::string& url) {
    if (Page* page = page_for(url)) return show_page_view(*page);
    const bool a_menu_page = std::ranges::any_of(config_.menu, [&](const auto& entry) { return entry.url == url; });
    if (a_menu_page) {
        // Its view is still being created: shown when it arrives.
        wanted_ = url;
        return;
    }
    if (shown_ && shown_->web_view) shown_->web_view->Navigate(win::to_wide(url).c_str());
}

// Shows `page` and hides the others. Nothing is loaded again: every page keeps its document, its
// script state and its timers.
void Window::show_page_view(Page& page) {
    shown_ = &page;
    wanted_.clear();
    fit_web_views();
    apply_page_visibility();
    if (page.controller && ::GetFocus() == hwnd_) page.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The shown page is visible. A hidden page is hidden from the engine (IsVisible false), which may
// throttle its timers; the print agent page instead stays visible with no area, so its polling
// keeps its pace (see docs/windows.md).
void Window::apply_page_visibility() {
    for (auto& page : pages_) {
        if (!page->controller) continue;
        const bool visible = page.get() == shown_ || page->keep_running;
        page->controller->put_IsVisible(visible ? TRUE : FALSE);
    }
}

Window::Page* Window::page_for(std::string_view url) {
    for (auto& page : pages_)
        if (page->url == url) return page.get();
    return nullptr;
}

// The view of the window's page that address `uri` shows, if another view than `from` has it: the
// same address, or for the local origin the same file (its root names "/index.html").
Window::Page* Window::other_page_for_address(const Page& from, std::string_view uri) {
    const auto normal = [&](std::string_view address) {
        std::string target(address.substr(0, address.find('#')));
        const auto& local = app_.context().local_origin;
        if (target.starts_with(local + "/") || target == local) {
            const auto path = std::string_view(target).substr(local.size());
            target = local + local_file_key_of_path(path.substr(0, path.find('?')));
        }
        return target;
    };
    const std::string target = normal(uri);
    for (auto& page : pages_)
        if (page.get() != &from && normal(page->url) == target) return page.get();
    return nullptr;
}

// A page of the window that has a view of its own is never loaded in another view: the print agent
// page would then run twice, and two agents would take the same jobs. Such a navigation (a link or
// script on the dashboard that goes to the agent page, or the other way round) shows that page's
// own view instead.
void Window::on_navigation_starting(Page& page, ICoreWebView2NavigationStartingEventArgs* args) {
    win::CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put()))) return;
    const std::string address = win::to_utf8(win::view(uri.get()));
    Page* own = other_page_for_address(page, address);
    if (!own) {
        UINT64 id = 0;
        if (!watches_navigation(address, app_.context().local_origin) || FAILED(args->get_NavigationId(&id))) return;
        // A new attempt is under way ("Try again", the timer, or any other way there): the timer
        // waits for its outcome. A redirection keeps the id and names its new address.
        stop_retry(page);
        std::erase_if(page.navigations, [&](const auto& entry) { return entry.first + kRememberedNavigations < id; });
        page.navigations[id] = address;
        return;
    }
    args->put_Cancel(TRUE);
    // Not from inside the event: showing moves views and focus.
    std::weak_ptr<Window> weak = weak_from_this();
    post_to_main([weak, url = own->url] {
        if (auto self = weak.lock()) self->show_page(url);
    });
}

void Window::on_navigation_completed(Page& page, ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return;
    const auto found = page.navigations.find(id);
    if (found == page.navigations.end()) return;  // not watched: the error page itself, a local page
    const std::string address = std::move(found->second);
    page.navigations.erase(found);
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_IsSuccess(&success)) || FAILED(args->get_WebErrorStatus(&error))) return;
    // The answer's status needs a runtime of 2022 or later; an older one tells of failures only.
    int http_status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2, reinterpret_cast<void**>(args2.put()))) &&
        args2 && FAILED(args2->get_HttpStatusCode(&http_status)))
        http_status = 0;
    if (auto reason = unreachable_reason(success != FALSE, error, http_status)) show_unreachable(page, address, *reason);
}

// Shows the error page in place of `address` in `page`'s view and starts its timer. The page is a
// string of its own (NavigateToString), not a document at the dashboard's address or on the local
// origin: its messages come from no admitted origin, so it can call no command (it calls none).
// "Try again" and the timer go to the address; "Open the print agent" goes to the agent page,
// which NavigationStarting shows in its own view.
void Window::show_unreachable(Page& page, const std::string& address, const std::string& reason) {
    const auto& context = app_.context();
    log_event("window " + config_.label + ": the dashboard at " + address_for_log(address) + " cannot be reached: " + reason);
    const auto html = unreachable_page_html(address, reason, agent_page_url(context), context.unreachable_retry, RetryBy::shell);
    if (!page.web_view || FAILED(page.web_view->NavigateToString(win::to_wide(html).c_str()))) return;
    page.unreachable_address = address;
    start_retry(page);
}

void Window::start_retry(Page& page) {
    const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(app_.context().unreachable_retry);
    if (hwnd_) ::SetTimer(hwnd_, page.retry_timer, static_cast<UINT>(every.count()), nullptr);
}

void Window::stop_retry(Page& page) {
    if (page.unreachable_address.empty()) return;
    page.unreachable_address.clear();
    if (hwnd_) ::KillTimer(hwnd_, page.retry_timer);
}

std::string Window::title() const {
    const int length = ::GetWindowTextLengthW(hwnd_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, text.data(), length + 1)));
    return win::to_utf8(text);
}

// The shown page fills the client area, and so does a page hidden from the engine (ready to be
// shown). The hidden print agent page stays visible to the engine with no area.
void Window::fit_web_views() {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    for (auto& page : pages_) {
        if (!page->controller) continue;
        const bool no_area = page.get() != shown_ && page->keep_running;
        page->controller->put_Bounds(no_area ? RECT{client.left, client.top, client.left, client.top} : client);
    }
}

void Window::on_web_message(Page& page, ICoreWebView2WebMessageReceivedEventArgs* args) {
    win::CoTaskString source, text;
    if (FAILED(args->get_Source(source.put()))) return;
    // Anything but a text is not one of the bridge's messages.
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return;
    auto message = parse_page_message(win::to_utf8(win::view(text.get())));
    if (!message) return;  // no call number to answer to

    // The caller is established here, from what WebView2 says sent the message, never from
    // anything the page wrote into it. Every page of the window calls as the window: the admission
    // rule decides by origin.
    Caller caller{config_.label, win::to_utf8(win::view(source.get()))};
    // The sender's document is the one its key was first seen in, not the one shown now: a call
    // made just before a navigation can reach us after the next document has begun.
    const std::uint64_t document = page.document_keys.try_emplace(message->document, page.document).first->second;
    const std::uint64_t id = message->id;
    std::weak_ptr<Window> weak = weak_from_this();
    Page* const asking = &page;
    // Answers come from any thread; each travels back through post_to_main to the asking page's
    // view only, and is dropped when the window or its document has gone in the meantime.
    Responder responder([weak, asking, document, key = message->document, id](bool resolved, std::string json_value) {
        post_to_main([weak, asking, document, key, id, envelope = answer_envelope(resolved, json_value)] {
            if (auto self = weak.lock()) self->post_answer(*asking, document, key, id, envelope);
        });
    });
    auto call = parse_bridge_message(message->call);
    if (!call) return responder.reject_text(call.error());
    app_.deliver(CommandCall{std::move(call->command), std::move(call->payload), std::move(responder)}, caller);
}

void Window::begin_document(Page& page) {
    ++page.document;
    // Keys of documents long gone are forgotten. Should a call of one still arrive, its key is
    // taken as new here, and its answer, which carries that key, is ignored by the page shown.
    std::erase_if(page.document_keys, [&](const auto& entry) { return entry.second + kRememberedDocuments < page.document; });
}

void Window::post_answer(Page& page, std::uint64_t document, const std::string& key, std::uint64_t id,
                         const std::string& envelope) {
    if (!page.web_view || document != page.document) return;
    page.web_view->PostWebMessageAsJson(win::to_wide(answer_message(key, id, envelope)).c_str());
}

void Window::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    win::CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put()))) return;
    std::optional<std::string> origin;
    ComPtr<ICoreWebView2HttpRequestHeaders> request_headers;
    BOOL has_origin = FALSE;
    if (SUCCEEDED(request->get_Headers(request_headers.put())) && request_headers &&
        SUCCEEDED(request_headers->Contains(L"Origin", &has_origin)) && has_origin) {
        win::CoTaskString value;
        // An Origin header that cannot be read counts as another origin's.
        origin = SUCCEEDED(request_headers->GetHeader(L"Origin", value.put())) ? win::to_utf8(win::view(value.get())) : "null";
    }
    const auto answer = answer_local_request(app_.context(), win::to_utf8(win::view(uri.get())), origin);
    if (!answer) return;  // not ours: the filter is a pattern, this is the exact check

    // SHCreateMemStream copies the bytes into a stream the response owns.
    auto stream = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                                             static_cast<UINT>(answer->body.size())));
    if (!stream) return;
    const std::string headers = "Content-Type: " + std::string(answer->content_type);
    const int status = answer->status;
    const std::wstring reason = win::to_wide(answer->reason);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (FAILED(environment_->CreateWebResourceResponse(stream.get(), status, reason.c_str(), win::to_wide(headers).c_str(),
                                                       response.put())))
        return;
    args->put_Response(response.get());
}

void Window::show_about() {
    const auto& context = app_.context();
    std::string text = context.product.name + " " + context.product.version + "\n\nWeb engine: WebView2";
    win::CoTaskString version;
    if (environment_ && SUCCEEDED(environment_->get_BrowserVersionString(version.put())) && version.get())
        text += " " + win::to_utf8(version.get());
    for (const auto& [label, value] : context.help.about) text += "\n" + label + ": " + value;
    ::MessageBoxW(hwnd_, win::to_wide(text).c_str(), win::to_wide("About " + context.product.name + " " + context.product.version).c_str(),
                  MB_OK | MB_ICONINFORMATION);
}

void Window::save_diagnostics() {
    wchar_t file[MAX_PATH] = L"corvanta-diagnostics.zip";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = L"Zip files (*.zip)\0*.zip\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"zip";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&dialog)) return;
    // Listing the printers runs PowerShell, which takes seconds: a worker writes the bundle, and the
    // outcome comes back to the loop to be shown (without an owner: the window may be gone).
    async_runtime().spawn([save = app_.context().help.save_diagnostics, zip = std::filesystem::path(file)] {
        auto written = save(zip);
        const std::string text = written ? "Diagnostics saved to " + win::to_utf8(zip.wstring()) : written.error();
        post_to_main([ok = bool(written), text] {
            ::MessageBoxW(nullptr, win::to_wide(text).c_str(), L"Save diagnostics", MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR));
        });
    });
}

void Window::on_process_failed(Page& page, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // The main frame's renderer has ended or hangs: WebView2 shows its error page, and the agent
    // page's polling has stopped. Reload() brings the page back in a new renderer. Failures of
    // other processes (frames, GPU, utilities) leave the page running; after the browser process
    // has ended the web view is closed and no reload can help. Each page's view on its own: the
    // window's other pages keep running.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto delay = reload_delay(page.last_process_end, now);
    page.last_process_end = now;
    const char* what = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? "ended" : "does not respond";
    std::fprintf(stderr, "corvanta: the web process of %s in window %s %s; the page is loaded again\n", page.url.c_str(),
                 config_.label.c_str(), what);
    log_event("window " + config_.label + ": the web process of " + page.url + " " + what + "; the page is loaded again" +
              (delay.count() == 0 ? std::string() : " in " + std::to_string(delay.count()) + " ms"));
    if (page.reload_due) return;
    if (delay.count() == 0) {
        if (page.web_view) page.web_view->Reload();
        return;
    }
    page.reload_due = ::SetTimer(hwnd_, page.reload_timer, static_cast<UINT>(delay.count()), nullptr) != 0;
}

LRESULT CALLBACK Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<Window*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        // The owner may drop its last reference to the window in `destroyed_`; keep it alive until
        // this call is over. (During teardown it is already being destroyed and not shared.)
        auto keep = self->weak_from_this().lock();
        if (self->destroyed_) self->destroyed_(self->config_.label);
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        fit_web_views();
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        for (auto& page : pages_)
            if (page->controller) page->controller->NotifyParentWindowPositionChanged();
        break;
    case WM_SETFOCUS:
        if (shown_ && shown_->controller) shown_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_DPICHANGED: {
        // Per-monitor DPI: take the size Windows suggests for the new monitor's scale.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_COMMAND: {
        // A menu entry (HIWORD 0: a menu, not an accelerator or a control).
        if (HIWORD(wparam) != 0) break;
        if (LOWORD(wparam) == kOpenLogFolderCommand) {
            const auto& folder = app_.context().help.log_folder;
            if (auto opened = platform::open_address(folder); !opened)
                log_event("the log folder " + folder + " could not be opened: " + opened.error());
            return 0;
        }
        if (LOWORD(wparam) == kAboutCommand) {
            show_about();
            return 0;
        }
        if (LOWORD(wparam) == kSaveDiagnosticsCommand) {
            save_diagnostics();
            return 0;
        }
        const UINT entry = LOWORD(wparam) - kFirstMenuCommand;
        if (LOWORD(wparam) < kFirstMenuCommand || entry >= config_.menu.size()) break;
        show_page(config_.menu[entry].url);
        return 0;
    }
    case WM_TIMER:
        for (auto& page : pages_) {
            if (wparam == page->retry_timer) {
                // Once: the attempt's outcome starts the timer again, or ends the error page. An
                // attempt that cannot even start waits for the next turn.
                ::KillTimer(hwnd_, page->retry_timer);
                if (!page->web_view || page->unreachable_address.empty()) return 0;
                if (FAILED(page->web_view->Navigate(win::to_wide(page->unreachable_address).c_str()))) start_retry(*page);
                return 0;
            }
            if (wparam != page->reload_timer) continue;
            ::KillTimer(hwnd_, page->reload_timer);
            page->reload_due = false;
            if (page->web_view) page->web_view->Reload();
            return 0;
        }
        break;
    case WM_CLOSE:
        if (!config_.closable) return 0;
        break;
    case WM_DESTROY:
        // Stops every page's web view, its events and its error page's timer before the window goes.
        for (auto& page : pages_) {
            stop_retry(*page);
            if (page->controller) page->controller->Close();
            page->controller.reset();
            page->web_view.reset();
        }
        shown_ = nullptr;
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace corvanta::shell::wv2
