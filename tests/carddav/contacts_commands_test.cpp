// The contacts commands over the dispatcher against a filled address book:
// limits, literal LIKE characters, accent folding, prefix matches first,
// the shareable view, hiding, the book lists and the phone-import refusal.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/runtime.h"
#include "core/ui_language.h"
#include "json/parse.h"
#include "storage/db/contacts.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using test::ReplyCapture;
using Reply = ReplyCapture::Reply;

// Rows are filled by position, so the field order is part of each test below. Trailing fields may
// be left out: a row that stops after last_at has shareable 0.
struct Row {
    std::string email;
    std::optional<std::string> name, book_name, open_name;
    std::string books;
    int sent = 0, received = 0;
    std::optional<int> last_at;
    int shareable = 0;
};

// The runtime is declared before the app handle built on it, so it is also destroyed after it.
struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    app::AppState* state = nullptr;

    explicit Fixture(bool open = true) {
        app.manage(app::AppState::create(dir.path()));
        state = app.state();
        // With open set to false the state exists but has no database, which is how a command sees
        // it before start-up has finished.
        if (open) state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
    }
    void insert(const Row& r) {
        auto db = state->startup()->database();
        // The search column is computed by the storage code's own function instead of being
        // written by hand, so accents and case are treated here as that function treats them.
        const std::string search = storage::contact_search_text(r.book_name, r.name, r.email);
        auto done = db->with_connection([&](storage::Connection& c) {
            return c.execute(
                "INSERT INTO contacts (email, name, book_name, open_name, books, sent, received, last_at, shareable, "
                "search) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                {r.email, r.name, r.book_name, r.open_name, r.books, std::int64_t{r.sent}, std::int64_t{r.received},
                 r.last_at ? std::optional<std::int64_t>(*r.last_at) : std::nullopt, std::int64_t{r.shareable}, search});
        });
        ASSERT_TRUE(done.ok()) << done.error().text();
    }
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture, std::nullopt);
        // Dispatching only starts the command; the reply is awaited through the capture. A missing
        // reply fails the test but still yields a default Reply, so the caller can go on.
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
    // The addresses of a list answer, in order.
    std::vector<std::string> emails(const std::string& name, const std::string& args = "{}") {
        Reply r = answer(name, args);
        EXPECT_TRUE(r.ok) << r.json;
        std::vector<std::string> out;
        auto v = json::parse(r.json);
        if (!v.ok() || !v->is_array()) return out;
        for (const auto& c : v->as_array()) out.push_back(c.find("email")->as_string());
        return out;
    }
};

using Emails = std::vector<std::string>;

// The seven rows are chosen so that rank and match position disagree: heloise@ has 50 sent mails
// against 1 for eloise@, yet a search for "Élo" must put eloise@ first, because her name begins
// with it.
TEST(ContactsCommands, SearchCases) {
    Fixture f;
    f.insert({"heloise@x.org", "Hélo Ïse", {}, {}, "", 50, 0, 10});            // contains "elo" inside a word
    f.insert({"eloise@x.org", "Éloïse Martin", {}, {}, "", 1, 0, 5});          // begins with it
    f.insert({"pct@x.org", "100%_sure", {}, {}, "", 1, 0, 4});
    f.insert({"pctlike@x.org", "100ab sure", {}, {}, "", 1, 0, 3});
    f.insert({"received@x.org", "Only Received", {}, {}, "", 0, 9, 3});
    f.insert({"nobody@x.org", "Nobody", {}, {}, "", 0, 0, 3});
    f.insert({"book@x.org", "Mail Name", "Book Name", {}, ",carddav:a,,carddav:b,", 0, 0, {}});

    struct Case {
        const char* args;
        Emails want;
    };
    // A blank query lists contacts that were written to or stand in a book, so received@ (0 sent,
    // 9 received) is missing there though a search by name finds it. A limit of 0 gives an empty
    // list, while null means the default, and all seven rows fit within that default of 8. With
    // equal sent counts of 1, the later last_at comes first: 5, 4, 3.
    const Case cases[] = {
        {R"({"q":"Élo"})", {"eloise@x.org", "heloise@x.org"}},  // prefix first whatever the rank
        {R"({"q":"%_"})", {"pct@x.org"}},                          // taken literally
        {R"({"q":"   "})", {"heloise@x.org", "eloise@x.org", "pct@x.org", "pctlike@x.org", "book@x.org"}},
        {R"({"q":"received"})", {"received@x.org"}},
        {R"({"q":"book name"})", {"book@x.org"}},
        {R"({"q":"x.org","limit":0})", {}},
        {R"({"q":"x.org","limit":null})",
         {"heloise@x.org", "received@x.org", "eloise@x.org", "pct@x.org", "pctlike@x.org", "book@x.org", "nobody@x.org"}},
    };
    // Whole lists are compared, so both the order and the absence of further rows count.
    for (const Case& c : cases) EXPECT_EQ(f.emails("contacts_search", c.args), c.want) << c.args;

    // The name shown is the book's; books split with empty pieces dropped.
    Reply book = f.answer("contacts_search", R"({"q":"book@"})");
    // The raw text is compared, which also fixes the key order and a null lastAt for a contact
    // without mail.
    EXPECT_EQ(book.json,
              R"([{"email":"book@x.org","name":"Book Name","sent":0,"received":0,"lastAt":null,"books":["carddav:a","carddav:b"]}])");

    // contacts_all: no limit, nothing without mail or book.
    const Emails all = {"heloise@x.org", "received@x.org", "eloise@x.org", "pct@x.org", "pctlike@x.org", "book@x.org"};
    // Unlike the blank search, this list includes received@, since received mail is enough here.
    EXPECT_EQ(f.emails("contacts_all"), all);

    // A negative or fractional limit, a missing q and a q of the wrong type are refused, not
    // corrected. A limit that is merely too large is accepted and cut, as the next test shows.
    for (const char* bad : {R"({"q":"a","limit":-1})", R"({"q":"a","limit":1.5})", R"({"limit":3})", R"({"q":3})"}) {
        Reply r = f.answer("contacts_search", bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_NE(r.json.find("invalid args"), std::string::npos) << r.json;
    }
}

TEST(ContactsCommands, LimitsAndShareableView) {
    Fixture f;
    // Sixty rows exceed both the default of 8 and the ceiling of 50, so each limit below shows in
    // the size of the answer. Starting at 100 keeps the addresses equally long, from bulk100 to
    // bulk159.
    for (int i = 0; i < 60; ++i) f.insert({"bulk" + std::to_string(100 + i) + "@x.org", {}, {}, {}, "", 1, 0, i});
    EXPECT_EQ(f.emails("contacts_search", R"({"q":"bulk"})").size(), 8u);
    EXPECT_EQ(f.emails("contacts_search", R"({"q":"bulk","limit":1000})").size(), 50u);
    EXPECT_EQ(f.emails("contacts_search", R"({"q":"bulk","limit":3})").size(), 3u);

    f.insert({"open@y.org", "Private Name", {}, "Open Name", "", 5, 0, 1, 1});
    f.insert({"plain@y.org", "Plain", {}, {}, "", 5, 0, 1, 1});
    f.insert({"secret@y.org", "Secret", {}, "Secret Open", "", 9, 0, 1, 0});
    // The shareable search shows open_name and never falls back to the private name: plain@ has
    // the name "Plain" but answers null. secret@ has shareable 0 and stays out, although it has
    // the most sent mail.
    Reply shared = f.answer("contacts_search_shareable", R"({"q":"y.org"})");
    EXPECT_EQ(shared.json,
              R"([{"email":"open@y.org","name":"Open Name","sent":5,"received":0,"lastAt":1,"books":[]},)"
              R"({"email":"plain@y.org","name":null,"sent":5,"received":0,"lastAt":1,"books":[]}])");
    // The ordinary search ignores the shareable flag, so secret@ leads with 9 sent against 5.
    EXPECT_EQ(f.emails("contacts_search", R"({"q":"y.org"})"), (Emails{"secret@y.org", "open@y.org", "plain@y.org"}));
}

TEST(ContactsCommands, HideAndRefresh) {
    Fixture f;
    f.insert({"ann@x.org", "Ann", {}, {}, "", 3, 0, 1});
    EXPECT_EQ(f.answer("contacts_hide", R"({"email":"  ANN@X.org "})"), (Reply{true, "null"}));
    EXPECT_TRUE(f.emails("contacts_all").empty());
    EXPECT_TRUE(f.emails("contacts_search", R"({"q":"ann"})").empty());
    // Hiding an address that is not in the book succeeds with the same null answer.
    EXPECT_EQ(f.answer("contacts_hide", R"({"email":"who@x.org"})"), (Reply{true, "null"}));
    // The recompute from an empty mail store answers the rows left (hidden ones count).
    Reply refreshed = f.answer("contacts_refresh");
    ASSERT_TRUE(refreshed.ok) << refreshed.json;
    // The answer must be a bare number: a quote, a sign or a brace would be found here. The number
    // itself is not checked.
    EXPECT_EQ(refreshed.json.find_first_not_of("0123456789"), std::string::npos) << refreshed.json;
}

// No database is filled here, so the refusal must come without one, and in the language set at the
// time of the call.
TEST(ContactsCommands, PhoneImportIsRefusedEvenBeforeStartUp) {
    Fixture f(/*open=*/false);
    const UiLanguage before = ui_language();
    for (auto [lang, text] : {std::pair{UiLanguage::French, "invalid: les contacts du téléphone s'importent depuis l'app Android"},
                              std::pair{UiLanguage::English, "invalid: phone contacts are imported from the Android app"},
                              std::pair{UiLanguage::German, "invalid: Telefonkontakte werden über die Android-App importiert"}}) {
        set_ui_language(lang);
        EXPECT_EQ(f.answer("contacts_import_phone"), (Reply{false, test::json_string(text)}));
    }
    // The language setting lives outside the fixture and would carry over into later tests. The
    // checks in the loop do not return early, so this line is reached after a failed one too.
    set_ui_language(before);
}

}  // namespace
}  // namespace velta::commands
