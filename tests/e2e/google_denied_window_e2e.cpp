// Google's refusal of access in the real window: the set-up's Google sign-in
// hands the authorization address to the browser (a recording handler here),
// the provider's redirect comes back with error=access_denied, the back end's
// sign-in fails with the code in its text, and the page opens the invitation
// panel in its denied mode.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/patience.h"
#include "support/run_command.h"
#include "support/view_check.h"
#include "support/url_recorder.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;
namespace fs = std::filesystem;

namespace google_denied_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

std::string url_decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// The query parameters of `url`, decoded.
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    if (q == std::string::npos) return out;
    std::size_t at = q + 1;
    while (at <= url.size()) {
        std::size_t end = url.find('&', at);
        if (end == std::string::npos) end = url.size();
        const std::string pair = url.substr(at, end - at);
        const auto eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = url_decoded(pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

constexpr const char* kPanelScript = R"(
  const p = document.querySelector('[data-panel="google-invite"]');
  return p ? { mode: p.getAttribute('data-mode'), text: p.innerText } : null;)";

struct DeniedTag {};

class GoogleDeniedWindowE2e : public corvane_test::WindowSuite<DeniedTag> {
protected:
    static inline fs::path opened_file;

    static void SetUpTestSuite() {
        // A recording handler for https addresses: the sign-in's hand-over is read, no browser starts.
        auto prepare = [](const CorvaneWindow& w) { opened_file = corvane_test::record_opened_urls(w); };
        start_window("google_denied_window_e2e", {}, prepare);
        if (!window) return;
        window->invoke("set_ui_language", {{"code", "en"}});
        window->load();
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }

    // The authorization address the browser was handed, once it was.
    static std::string handed_over() {
        std::string url;
        corvane_test::wait_until(
            [&] {
                std::ifstream in(opened_file);
                std::getline(in, url);
                return !url.empty();
            },
            std::chrono::seconds(30));
        return url;
    }
};

TEST_F(GoogleDeniedWindowE2e, TheProvidersRefusalAtTheRedirectOpensTheDeniedPanel) {
    auto page = steps();
    // The address step's button opens the invitation panel; its own button signs in.
    ASSERT_TRUE(page.click("Continue with Google")) << page.run("return document.body.innerText;").dump();
    ASSERT_TRUE(page.until([&] { return !page.run(kPanelScript).is_null(); })) << window->log();
    ASSERT_TRUE(page.click("Continue with Google")) << page.run(kPanelScript).dump();

    const std::string url = handed_over();
    ASSERT_FALSE(url.empty()) << "no address reached the browser: " << window->log();
    auto query = query_of(url);
    ASSERT_TRUE(query.count("redirect_uri") && query.count("state")) << url;
    // The provider sends the person back with its refusal.
    const std::string back = query["redirect_uri"] + "/?error=access_denied&state=" + query["state"];
    const auto answered = velta::test::run_command({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", back});
    EXPECT_EQ(answered.out, "200") << answered.err;

    json panel;
    ASSERT_TRUE(page.until([&] {
        panel = page.run(kPanelScript);
        return panel.is_object() && panel["mode"] == "denied";
    })) << panel.dump() << window->log();
    const std::string text = panel["text"];
    EXPECT_NE(text.find("Signing in with Google didn't go through"), std::string::npos) << text;
    EXPECT_EQ(text.find("access_denied"), std::string::npos) << "the panel, not the failure's text: " << text;

    const std::vector<corvane_test::ViewControl> shown = {
        {"the denied heading", "[data-panel=\"google-invite\"][data-mode=\"denied\"] [role=alert] h1"},
        {"Try Google again", "[data-panel=\"google-invite\"] button.btn-primary"},
        {"Use an app password", "[data-panel=\"google-invite\"] button.btn-soft"},
    };
    corvane_test::check_view(*window, "google-denied", corvane_test::ViewParts{shown, shown});
}

}  // namespace
}  // namespace google_denied_window_e2e
