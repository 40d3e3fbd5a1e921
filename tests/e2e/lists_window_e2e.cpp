// The mailing-lists tab in the real window against the stand-in for the
// lists service: the lists, a list's subscribers paged by 100, searched and
// filtered, one added with its consent, one unsubscribed and one erased after
// the native confirmation, a CSV of 5,000 rows imported in batches, and the
// export written with its byte-order mark to the file the save dialog chose.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lists/lists_client.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "support/corvane_window.h"
#include "support/fake_maker_services.h"
#include "support/file_dialog_portal.h"
#include "support/message_box.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "veltatransfer/directory/directory_config.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace lists_window_e2e {
namespace {

// Drives the mailing-lists settings in one real window whose lists service runs inside the test
// process, so a case can act on the page and then read the service's own model. The suite starts
// the service and the file-chooser portal, seeds the database with their addresses and one
// account, and only then has a window to share. Page scripts click and count rows, message boxes
// and save dialogs are answered from the test, and results are checked in the model, the request
// log or the exported file. The cases share the model, so what one changes the next one sees.
auto* const kBus = corvane_test::window_bus();
constexpr const char* kCommandAddress = "club@example.org";

// The model is built once for the suite. The counts in the first case rest on it, so a change to
// the sample or to the loop below moves them all.
velta::test::FakeServicesModel lists_model() {
    auto m = velta::test::default_services_model();
    m.lists = velta::test::sample_lists(kCommandAddress);
    auto& annonces = m.lists[0];
    annonces.sender_address = kCommandAddress;
    // These 146 come on top of the sample's own subscribers, and the first case counts 150 in all:
    // a page of 100, then 50 more. Each tenth one is pending, so member-120 is and member-12 is
    // not.
    for (int i = 1; i <= 146; ++i)
        annonces.subscribers.push_back({"gen-" + std::to_string(i), "member-" + std::to_string(i) + "@example.net",
                                        std::nullopt, i % 10 == 0 ? "pending" : "active", std::nullopt, "form", {}});
    return m;
}

// Clicks the first button whose text begins with the argument.
constexpr const char* kClickStartingScript = R"(
  const b = [...document.querySelectorAll('button')].find((x) => x.innerText.trim().startsWith(arguments[0]));
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// Clicks a button (by its text or label) inside the subscriber row of an address.
constexpr const char* kRowButtonScript = R"(
  const li = document.querySelector(`li[data-subscriber="${arguments[0]}"]`);
  const b = li && [...li.querySelectorAll('button')].find(
    (x) => x.innerText.trim() === arguments[1] || x.getAttribute('aria-label') === arguments[1]);
  if (!b) return false;
  b.click();
  return true;)";

// Clicks one of the subscriber filters (All, Subscribed, Pending).
constexpr const char* kFilterScript = R"(
  const b = [...document.querySelectorAll('[data-list-detail] [role=group] button')].find(
    (x) => x.innerText.trim() === arguments[0]);
  if (!b) return false;
  b.click();
  return true;)";

// Counts the rows drawn, not the subscribers the list has: 100 of 150 until the next page is asked
// for.
constexpr const char* kRowCountScript = R"(return document.querySelectorAll('li[data-subscriber]').length;)";

// Hands a CSV to the import form's file input as a person's pick does.
constexpr const char* kChooseCsvScript = R"(
  const input = document.querySelector('form[aria-label="Import a file"] input[type=file]');
  if (!input) return false;
  const dt = new DataTransfer();
  dt.items.add(new File([arguments[0]], 'members.csv', { type: 'text/csv' }));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  return true;)";

struct ListsTag {};

// Everything the cases use is static, set up once and shared. A case that opens a list should go
// back to the panel, although open_list also copes with one left open.
class ListsWindowE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    // Kept apart from failure because SetUp treats them differently: a skip reason skips the case,
    // while a failure is only the text printed when there is no window.
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        // Comes first because the seeding below writes this service's addresses into the window's
        // database.
        services = std::make_unique<velta::test::FakeMakerServices>(false, lists_model());
        std::string why;
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        // Returning here leaves window null, so each case fails in SetUp with this text instead of
        // running without a save dialog to answer.
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }
        std::string seeded;
        // Captures this function's locals by reference, so it must not be called once
        // SetUpTestSuite has returned.
        auto seed = [&](const CorvaneWindow& w) {
            corvane_test::seed_api_base_url(w, services->api_base_url());
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                const std::pair<std::string, std::string> settings[] = {
                    {std::string(velta::lists::kListsBaseUrlSetting), services->api_base_url()},
                    {std::string(velta::veltatransfer::kDirectoryBaseUrlSetting), services->directory_base_url()},
                    {"directory_session_token", std::string(velta::test::kDefaultSessionToken)},
                };
                for (const auto& [k, v] : settings)
                    if (auto r = velta::storage::db_set_setting(db, k, v); !r.ok()) seeded = r.error().text();
                velta::Account a;
                a.id = "club";
                // The account has the same address as the first list's sender_address, which ties
                // that list to an account the window knows.
                a.email = kCommandAddress;
                a.imap_host = "localhost";
                a.imap_port = 9;
                a.smtp_host = "localhost";
                a.smtp_port = 9;
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
            });
        };
        auto started = CorvaneWindow::start("lists_window_e2e", corvane_test::FileDialogPortal::env(), seed);
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        // A window on a badly seeded database would fail later with misleading messages, so it is
        // dropped here and SetUp reports the seeding error.
        if (window && !seeded.empty()) {
            failure = "seeding: " + seeded;
            window.reset();
        }
        // The cases find buttons and messages by their English text, so the language is fixed
        // before any of them runs.
        if (window) window->invoke("set_ui_language", {{"code", "en"}});
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // Without a current suite the run is passed to finish as failed. The call has to come
        // before the reset, which destroys the window.
        if (window) window->finish(!suite || suite->Failed());
        // The window goes first, while the portal and the service it talks to still exist.
        window.reset();
        portal.reset();
        services.reset();
    }
    // The skip reason is tested before the window, so a run that cannot have a window is reported
    // as skipped, not failed.
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    // Opens a list from wherever the last case stopped. The name is matched as the start of a
    // button's text, case included, so "Club" does not pick "Annonces du club".
    static bool open_list(const std::string& name) {
        auto s = steps();
        // Back from a list a failed case left open.
        (void)corvane_test::PageSteps(*window, std::chrono::seconds(2)).click("Back to lists");
        // Settings is clicked only when the lists entry is not in view yet; if neither can be had
        // the result is false, and the caller's assertion stops the case.
        if (!s.shown("Mailing lists") && !s.click("Settings")) return false;
        return s.click("Mailing lists") && s.act(kClickStartingScript, json::array({name}));
    }
    // An answer that is not a number counts as 0 rows, so a polling caller tries again instead of
    // throwing on the conversion.
    static std::size_t rows() {
        json n = steps().run(kRowCountScript);
        return n.is_number() ? n.get<std::size_t>() : 0;
    }
    template <class F>
    static auto model(F&& f) {
        return services->with_model(std::forward<F>(f));
    }
    // Searches the first list only. The pointer leads into the model's own vector, so use it
    // inside the model callback and do not let it out: a later add or erase can invalidate it.
    static const velta::test::FakeSubscriber* find(const velta::test::FakeServicesModel& m, const std::string& email) {
        for (const auto& s : m.lists[0].subscribers)
            if (s.email == email) return &s;
        return nullptr;
    }
};

TEST_F(ListsWindowE2e, AListIsPagedSearchedAndItsSubscribersAddedUnsubscribedAndErased) {
    auto s = steps();
    ASSERT_TRUE(s.click("Settings"));
    ASSERT_TRUE(s.click("Mailing lists"));
    ASSERT_TRUE(s.shown("Annonces du club")) << window->log();
    ASSERT_TRUE(s.shown("Club"));
    const std::vector<corvane_test::ViewControl> panel = {{"the panel's title", "[data-lists-panel] h3"},
                                                          {"its introduction", "[data-lists-panel] h3 + p"},
                                                          {"the first list", "[data-lists-panel] > button"}};
    // The same three controls are expected in both sets, the second being for the narrow view.
    corvane_test::check_view(*window, "lists-panel", {panel, panel});

    ASSERT_TRUE(s.act(kClickStartingScript, json::array({"Annonces du club"})));
    ASSERT_TRUE(s.until([] { return rows() == 100; })) << rows();
    EXPECT_TRUE(s.shown("By email: send \"subscribe\" or \"unsubscribe\" as the subject to"));
    // The label is part of the check: 150 subscribers less the 100 drawn leaves 50, and any other
    // number leaves the button unfound.
    ASSERT_TRUE(s.act(kClickStartingScript, json::array({"Show more (50 remaining)"})));
    ASSERT_TRUE(s.until([] { return rows() == 150; })) << rows();
    corvane_test::check_view(*window, "lists-subscribers",
                             {{{"search", "input[placeholder='Search for an address or a name']"},
                               {"add", "form[aria-label='Add a subscriber']"}},
                              // Narrow, the form and the rows lie below the fold: the heading and the way back show.
                              {{"back", "button[aria-label='Back to lists']"}, {"list name", "[data-list-detail] h3"}}});

    // Search: member-12 and member-120 to member-129.
    ASSERT_TRUE(s.type("input[placeholder='Search for an address or a name']", "member-12"));
    ASSERT_TRUE(s.until([] { return rows() == 11; })) << rows();
    // The filter narrows the search still in force. Of the 11 matches only number 120 is a
    // multiple of ten, so one row stays.
    ASSERT_TRUE(s.act(kFilterScript, json::array({"Pending"})));
    ASSERT_TRUE(s.until([] { return rows() == 1; })) << rows();  // member-120, the one awaiting confirmation
    ASSERT_TRUE(s.act(kFilterScript, json::array({"All"})));
    ASSERT_TRUE(s.type("input[placeholder='Search for an address or a name']", ""));
    // Back to 100, not 150: clearing the search starts the list again at its first page, and the
    // page added earlier is gone.
    ASSERT_TRUE(s.until([] { return rows() == 100; })) << rows();

    // Added with the consent the user states.
    ASSERT_TRUE(s.type("form[aria-label='Add a subscriber'] input[type=email]", "new@example.net"));
    ASSERT_TRUE(s.type("form[aria-label='Add a subscriber'] textarea", "Signed up at the stand on 12 May"));
    ASSERT_TRUE(s.click("Add"));
    ASSERT_TRUE(s.shown("new@example.net added."));
    model([](auto& m) {
        const auto* added = find(m, "new@example.net");
        EXPECT_TRUE(added);
        // The lambda returns a value, so a fatal ASSERT cannot be used in it; the check above only
        // records the failure and this test keeps the null pointer from being read.
        if (added) {
            EXPECT_EQ(added->consent_source.value_or(""), "Signed up at the stand on 12 May");
        }
        return 0;
    });

    // Unsubscribed and erased only once the native box is accepted.
    {
        // Created before the click that opens the box and answered after it. The braces end each
        // answer before the next box is awaited.
        corvane_test::MessageBoxAnswer box(*window);
        ASSERT_TRUE(s.act(kRowButtonScript, json::array({"ann@example.net", "Unsubscribe"})));
        ASSERT_TRUE(box.answer(true));
    }
    ASSERT_TRUE(s.shown("ann@example.net unsubscribed."));
    // An absent subscriber gives an empty status, which fails the comparison without reading a
    // null pointer. Unsubscribing keeps the entry and changes its status, unlike erasing.
    EXPECT_EQ(model([](auto& m) { return find(m, "ann@example.net") ? find(m, "ann@example.net")->status : ""; }),
              "unsubscribed");
    {
        corvane_test::MessageBoxAnswer box(*window);
        ASSERT_TRUE(s.act(kRowButtonScript, json::array({"bob@example.net", "Erase bob@example.net"})));
        ASSERT_TRUE(box.answer(false));
    }
    EXPECT_TRUE(model([](auto& m) { return find(m, "bob@example.net") != nullptr; })) << "refused: nothing erased";
    {
        corvane_test::MessageBoxAnswer box(*window);
        ASSERT_TRUE(s.act(kRowButtonScript, json::array({"bob@example.net", "Erase bob@example.net"})));
        ASSERT_TRUE(box.answer(true));
    }
    // Polled, since no message on the page is awaited after the erasure. The comparison with null
    // is made inside the callback, so no pointer leaves it.
    ASSERT_TRUE(s.until([] { return model([](auto& m) { return find(m, "bob@example.net") == nullptr; }); }));
    ASSERT_TRUE(s.click("Back to lists"));
}

TEST_F(ListsWindowE2e, ACsvOf5000RowsIsImportedInBatchesAndTheExportKeepsItsByteOrderMark) {
    auto s = steps();
    ASSERT_TRUE(open_list("Club"));
    ASSERT_TRUE(s.shown("No subscribers yet."));
    std::string csv = "email,name\n";
    for (int i = 0; i < 5000; ++i) csv += "reader-" + std::to_string(i) + "@example.net,Reader " + std::to_string(i) + "\n";
    ASSERT_TRUE(s.act(kChooseCsvScript, json::array({csv})));
    ASSERT_TRUE(s.type("form[aria-label='Import a file'] textarea", "Newsletter form of the club's site"));
    // The label shows how many addresses were read from the file: 5,000, with the heading line
    // left out.
    ASSERT_TRUE(s.act(kClickStartingScript, json::array({"Import 5,000 addresses"})));
    ASSERT_TRUE(s.shown("Import finished: 5000 subscribed")) << window->log();
    std::size_t imports = 0;
    // Each matching request adds 1, as a true comparison converts to 1. 5,000 rows go as 2,000,
    // 2,000 and 1,000, hence three.
    for (const auto& r : services->requests(velta::test::ServiceBase::Api))
        imports += r.method == "POST" && r.target == "/v1/lists/list-club/import";
    EXPECT_EQ(imports, 3u) << "batches of 2,000";
    // This is the second list, which find does not search. It was empty before, so its size is
    // exactly what the import added.
    EXPECT_EQ(model([](auto& m) { return m.lists[1].subscribers.size(); }), 5000u);

    const auto folder = window->run_dir() / "exports";
    std::filesystem::create_directories(folder);
    const auto target = folder / "club.csv";
    // Queued before the click, so the answer is ready when Export opens the save dialog.
    portal->answer_next({target.string()});
    ASSERT_TRUE(s.click("Export"));
    ASSERT_TRUE(s.shown("Subscribers exported."));
    // Read only after the page reports the export done, and in binary so that the leading bytes
    // arrive unchanged.
    std::ifstream in(target, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    const std::string text = got.str();
    // A file that is missing or was left empty gives an empty text and stops the case here.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The last imported row, so the export goes beyond a first page or batch.
    EXPECT_NE(text.find("reader-4999@example.net"), std::string::npos);
    // Fatal, because back() on an empty container is undefined.
    ASSERT_FALSE(portal->asked().empty());
    EXPECT_EQ(portal->asked().back().method, "SaveFile");
    ASSERT_TRUE(s.click("Back to lists"));
}

}  // namespace
}  // namespace lists_window_e2e
