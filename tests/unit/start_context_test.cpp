// The start options applied to the application context: the address the main window shows, the
// dashboard origin the admission rule admits, and the menu that leads to both pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/admission.hpp"
#include "core/startup_options.hpp"
#include "shell/app_context.hpp"

namespace corvanta::shell {
namespace {

constexpr const char* kBuiltIn = "https://built.example/default/dashboard";
constexpr const char* kAgentPage = "corvanta://localhost/index.html";

// The part of a context the options touch: a main window on the built-in dashboard, and a
// second window that must be left alone.
AppContext small_context() {
    AppContext context;
    context.local_origin = "corvanta://localhost";
    context.dashboard_origin = "https://built.example";
    context.admission.local_origin = context.local_origin;
    context.admission.dashboard_origin = context.dashboard_origin;
    WindowConfig other;
    other.label = "other";
    other.url = kBuiltIn;
    WindowConfig shown;
    shown.label = "main";
    shown.url = kBuiltIn;
    context.windows = {other, shown};
    return context;
}

struct StartCase {
    const char* name;
    std::optional<std::string> dashboard;
    StartPage page;
    const char* shown;            // the main window's address
    const char* dashboard_page;   // where the menu's "Dashboard" leads
    const char* admitted_origin;  // a dashboard caller that must be admitted
};

TEST(StartContext, TheWindowAndTheAdmissionRuleFollowTheChosenDashboard) {
    const StartCase cases[] = {
        {"built-in", std::nullopt, StartPage::Dashboard, kBuiltIn, kBuiltIn, "https://built.example"},
        {"loopback dashboard", "http://127.0.0.1:8787/shop/board?x=1#top", StartPage::Dashboard,
         "http://127.0.0.1:8787/shop/board?x=1#top", "http://127.0.0.1:8787/shop/board?x=1#top", "http://127.0.0.1:8787"},
        {"origin without a path", "https://Store.Example:8443", StartPage::Dashboard, "https://Store.Example:8443",
         "https://Store.Example:8443", "https://store.example:8443"},
        {"agent page", std::nullopt, StartPage::Agent, kAgentPage, kBuiltIn, "https://built.example"},
        {"agent page, other dashboard", "https://store.example/d", StartPage::Agent, kAgentPage, "https://store.example/d",
         "https://store.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = small_context();
        StartupOptions options;
        options.dashboard = c.dashboard;
        options.page = c.page;
        ASSERT_TRUE(apply_startup_options(context, options).has_value());

        const auto* shown = context.find_window("main");
        EXPECT_EQ(shown->url, c.shown);
        ASSERT_EQ(shown->menu.size(), 2u);
        EXPECT_EQ(shown->menu[0].label, "_Dashboard");
        EXPECT_EQ(shown->menu[0].url, c.dashboard_page);
        EXPECT_EQ(shown->menu[1].label, "_Print agent");
        EXPECT_EQ(shown->menu[1].url, kAgentPage);
        EXPECT_EQ(context.find_window("other")->url, kBuiltIn);
        EXPECT_TRUE(context.find_window("other")->menu.empty());

        EXPECT_EQ(context.dashboard_origin, context.admission.dashboard_origin);
        EXPECT_TRUE(admit(context.admission, {"main", c.admitted_origin}, "print_file").has_value());
        EXPECT_TRUE(admit(context.admission, {"main", "corvanta://localhost"}, "print_file").has_value());
        if (c.dashboard) {
            // The built-in dashboard is no longer admitted once another one is shown.
            EXPECT_EQ(admit(context.admission, {"main", "https://built.example"}, "print_file").error(),
                      "Command print_file not allowed by ACL");
        }
    }
}

TEST(StartContext, AContextWithoutAMainWindowIsRefused) {
    auto context = small_context();
    context.windows.pop_back();
    const auto applied = apply_startup_options(context, StartupOptions{});
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), "the application has no window main");
}

TEST(StartContext, TheGeneratedContextOpensOnItsBuiltInDashboard) {
    auto context = generated_app_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    const auto built_in = context->find_window("main")->url;
    const auto origin = context->dashboard_origin;
    ASSERT_TRUE(apply_startup_options(*context, StartupOptions{}).has_value());
    EXPECT_EQ(context->find_window("main")->url, built_in);
    EXPECT_THAT(built_in, ::testing::EndsWith("/default/dashboard"));
    EXPECT_EQ(parse_origin(context->admission.dashboard_origin), parse_origin(origin));
    EXPECT_EQ(context->find_window("main")->menu.at(1).url, context->local_origin + "/index.html");
}

}  // namespace
}  // namespace corvanta::shell
