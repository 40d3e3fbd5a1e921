// The mail API's settings and correspondents' pictures through the page's
// own IPC path: set_api_settings and get_api_settings with their refusals
// in the three languages, and an account whose address has a fresh seeded
// picture shown with it in the side navigation (no network: the row is
// fresh). The account's watcher knocks on a closed port. One window serves
// the group.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/api_settings.h"
#include "core/base64.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/image_cache.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace mail_api_window_e2e {
namespace {

// Calls the window's commands directly for the settings and compares whole JSON answers, then
// checks a picture both in a command's answer and in the page. The database is seeded before the
// window is used, with one account and a picture stored under the same address. The settings case
// is one long sequence in which each step starts from what the last one stored, so its order
// matters.
auto* const kBus = corvane_test::window_bus();

constexpr const char* kPictured = "pictured@example.org";
// The eight-byte PNG signature and 40 filler bytes, 48 in all. It is not a complete image, so the
// tests compare the source text of the picture and not how it is drawn.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x02');

// Builds the exact text expected in the answer and in the img element. 48 bytes divide evenly by
// three, so the base64 part is 64 characters without padding.
std::string picture_uri() {
    return "data:image/png;base64," +
           velta::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(kPicture.data()), kPicture.size()));
}

// A type of its own gives this suite its own instance of the WindowSuite template, and so static
// members separate from those of suites with another tag.
struct MailApiTag {};

class MailApiWindowE2e : public corvane_test::WindowSuite<MailApiTag> {
protected:
    static void SetUpTestSuite() {
        std::string seeded;
        // Holds references to locals of this function, so it may run only while start_window is
        // being called from here.
        auto seed = [&](const CorvaneWindow& w) {
            corvane_test::seed_api_base_url(w, "http://127.0.0.1:9");
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a;
                a.id = "pic";
                a.email = kPictured;
                a.imap_host = "localhost";
                a.imap_port = 9;
                a.smtp_host = "localhost";
                a.smtp_port = 9;
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                velta::storage::CachedImage image{"image/png", velta::storage::Bytes(kPicture.begin(), kPicture.end())};
                // Stamped a minute before the run instead of with a fixed date, so the row stays
                // fresh whenever the test is run.
                if (auto r = velta::storage::db_put_avatar(db, kPictured, image, now - 60); !r.ok())
                    seeded = r.error().text();
            });
        };
        start_window("mail_api_window_e2e", {}, seed);
        settle_seeded(seeded);
    }
    static json set(const json& args) { return window->invoke("set_api_settings", args); }
    static json get() { return window->invoke("get_api_settings"); }
    // The complete value expected from get_api_settings. Compared as a whole, so a field too many,
    // such as the key itself, fails the test too.
    static json settings(const std::string& base, bool has_key) {
        return {{"baseUrl", base}, {"defaultBaseUrl", velta::api::default_api_base_url()}, {"hasKey", has_key}};
    }
};

TEST_F(MailApiWindowE2e, BaseUrlsAreKeptAsTypedAndTheKeyIsNeverShown) {
    // Outer spaces and trailing slashes are dropped, while the letter case stays as typed. Plain
    // http is accepted in these loopback forms, but refused for api.example.org below.
    const std::pair<const char*, const char*> accepted[] = {
        {"  https://api.example.org/base//  ", "https://api.example.org/base"},
        {"HTTP://LOCALHOST:8080/", "HTTP://LOCALHOST:8080"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
    };
    for (auto [in, stored] : accepted) {
        EXPECT_EQ(set({{"baseUrl", in}}), (json{{"ok", true}, {"value", nullptr}})) << in;
        // Expects no key, so this loop has to run before the step that stores one.
        EXPECT_EQ(get(), (json{{"ok", true}, {"value", settings(stored, false)}})) << in;
    }
    EXPECT_EQ(set({{"baseUrl", "https://api.example.org"}, {"apiKey", "  sekret  "}})["ok"], true);
    json shown = get();
    EXPECT_EQ(shown["value"], settings("https://api.example.org", true));
    // Searches the whole answer as text, so the key would be found under any field name.
    EXPECT_EQ(shown.dump().find("sekret"), std::string::npos);
    EXPECT_EQ(set({{"baseUrl", "https://api.example.org"}})["ok"], true);
    EXPECT_EQ(get()["value"]["hasKey"], true) << "an absent key is left alone";

    const struct {
        const char* lang;
        const char* url;
        const char* text;
    } refused[] = {
        {"en", "http://api.example.org", "invalid: the API URL must use https:// (encrypted connection)"},
        {"fr", "ftp://api.example.org", "invalid: l'URL de l'API doit être en https://hôte"},
        {"de", "api.example.org", "invalid: ungültige API-URL: relative URL without a base"},
    };
    for (const auto& r : refused) {
        // Set before the call, because the refusal comes back in the language then in force.
        window->invoke("set_ui_language", {{"code", r.lang}});
        // The empty key goes with a URL that is refused. The key is still there afterwards, which
        // shows that a refusal stores neither value.
        EXPECT_EQ(set({{"baseUrl", r.url}, {"apiKey", ""}}), (json{{"ok", false}, {"error", r.text}})) << r.url;
        EXPECT_EQ(get()["value"], settings("https://api.example.org", true)) << "a refusal changed the settings";
    }
    // The window is shared with the other case, so the language is put back.
    window->invoke("set_ui_language", {{"code", "en"}});

    // Blank is not the same as absent: a blank URL brings back the default and a blank key removes
    // the stored one, while leaving the key out kept it above.
    EXPECT_EQ(set({{"baseUrl", "   "}, {"apiKey", "   "}})["ok"], true);
    EXPECT_EQ(get()["value"], settings(velta::api::default_api_base_url(), false));
    EXPECT_EQ(set({{"baseUrl", nullptr}, {"apiKey", nullptr}})["ok"], true);
    EXPECT_EQ(get()["value"], settings(velta::api::default_api_base_url(), false));
}

TEST_F(MailApiWindowE2e, AFreshSeededPictureIsShownWithItsAddress) {
    // The address is trimmed and put in lower case before the lookup, and the answer uses that
    // form as its key. "nobody" has no picture and is left out instead of coming back as null.
    json answer = window->invoke("avatars", {{"emails", json::array({" Pictured@Example.org ", "nobody"})}});
    EXPECT_EQ(answer, (json{{"ok", true}, {"value", {{kPictured, picture_uri()}}}})) << answer.dump();
    corvane_test::PageSteps steps(*window);
    // Polled because the page may draw the picture some time after the window opens. The details
    // streamed below are gathered only if the wait fails.
    EXPECT_TRUE(steps.until([&] {
        return steps.run("return [...document.querySelectorAll('img')].some((i) => i.src === arguments[0]);",
                         json::array({picture_uri()})) == true;
    })) << "the seeded picture is not shown: "
        << steps.run("return [document.querySelectorAll('img').length, document.body.innerHTML.includes('pictured@'), "
                     "[...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label')).join('|')];")
               .dump();
}

}  // namespace
}  // namespace mail_api_window_e2e
