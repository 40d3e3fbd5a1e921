// The list under the keyboard, with real keys on the X display: a held j
// opens and marks read every mail it selects, at any pace, j and k walk the rows in the order the
// list shows them into the next page, the row Escape leaves is marked and the
// keys go on from it, in a folder whose old mail was appended last j walks
// the rows as the pages lay them out, and at 800 x 600 the list reaches the
// window's bottom and, scrolled to its end, leaves no row under the round
// compose button.
// Each case is a suite of its own (the window shards take whole suites).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/page_actions.h"
#include "support/view_check.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace list_keys_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

const std::map<std::string, std::string> kCallLines = {{"CORVANE_LOG", "info,velta_mails_lib=debug"}};

// Mail n is the n-th saved (UID n), dated n hours into December: the list
// shows the highest n first, so row i holds mail `count - i`.
std::string body_of(std::uint32_t n, std::size_t bytes) {
    std::string body;
    for (int line = 0; body.size() < bytes; ++line)
        body += "Mile " + std::to_string(n) + ", line " + std::to_string(line) +
                ": the road goes on past the harbour, the mill and the old bridge.\r\n";
    return body;
}

struct Mailbox {
    std::unique_ptr<CorvaneWindow> window;
    velta::test::DovecotUser user;
    std::string skip;
    std::string failure;
};

// Mail n is dated n hours into December 2026.
std::string december(std::uint32_t n) {
    char date[48];
    std::snprintf(date, sizeof date, "%02u Dec 2026 %02u:00:00 +0000", 1 + n / 24, n % 24);
    return date;
}

Mailbox mailbox_of(const std::string& name, std::uint32_t count, std::size_t body_bytes,
                   const std::function<std::string(std::uint32_t)>& date_of = december) {
    Mailbox out;
    if (std::string missing = corvane_test::x_input_missing(); !missing.empty()) {
        out.skip = missing;
        return out;
    }
    auto started = CorvaneWindow::start(name, kCallLines);
    if (!started.window) {
        out.skip = started.skip;
        out.failure = started.failure;
        return out;
    }
    auto& dovecot = velta::test::DovecotPeer::shared();
    const auto me = dovecot.new_user("keys");
    for (std::uint32_t n = 1; n <= count; ++n) {
        const std::string date = date_of(n);
        char subject[32];
        std::snprintf(subject, sizeof subject, "Road note %03u", n);
        dovecot.save(me, "INBOX",
                     corvane_test::plain_mail("Rhea Road <rhea@example.test>", me.name, subject,
                                              "<keys" + std::to_string(n) + "@test.local>", date,
                                              body_of(n, body_bytes)));
    }
    CorvaneWindow& window = *started.window;
    window.invoke("set_ui_language", {{"code", "en"}});
    const json account = corvane_test::loopback_imap_account(me.name, "Rhea Keys", dovecot.imaps_port());
    const json saved = window.invoke("save_account", {{"req", {{"account", account}, {"password", me.password}}}});
    if (saved["ok"] != true) {
        out.failure = saved.dump();
        return out;
    }
    window.load();
    out.window = std::move(started.window);
    out.user = me;
    return out;
}


// Every key the page gets, in order, "!" before one its shortcuts left.
constexpr const char* kKeyRecorder = R"JS(
  window.__keys = "";
  window.addEventListener('keydown', (e) => setTimeout(() => {
    window.__keys += (e.defaultPrevented ? "" : "!") + (e.key === "Escape" ? "E" : e.key);
  }), true);
  return null;)JS";

// The mail the reader's body shows ("Mile n, ..."), 0 for none.
constexpr const char* kReaderMail = R"JS(
  const b = document.querySelector('[data-view=reader] [data-body=text]');
  const m = b && /^Mile (\d+),/.exec(b.textContent.slice(0, 24));
  return m ? Number(m[1]) : 0;)JS";

std::size_t count_calls(const std::string& log, const std::string& name) {
    const std::string line = "ipc: appel : " + name + "\n";
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

std::string log_tail(const CorvaneWindow& window) {
    const std::string log = window.log();
    return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
}

// Clicks the first row, as a person starts, and waits for its mail in the reader.
::testing::AssertionResult open_first_row(CorvaneWindow& window, corvane_test::PageSteps& page, int mail) {
    if (!page.until([&] {
            return window.session().execute("return document.querySelectorAll('li[data-row-key]').length >= 20;") == true;
        }))
        return ::testing::AssertionFailure() << "no rows\n" << log_tail(window);
    json at;
    if (!page.until([&] { return (at = window.session().execute(corvane_test::kScreenCentreScript, json::array({"li[data-row-key] button"}))).is_array(); }))
        return ::testing::AssertionFailure() << "no row drawn";
    if (!corvane_test::x_click(window, at[0], at[1], 1)) return ::testing::AssertionFailure() << "xdotool failed";
    if (!page.until([&] { return window.session().execute(kReaderMail) == mail; }))
        return ::testing::AssertionFailure() << "the reader never showed mail " << mail;
    return ::testing::AssertionSuccess();
}

std::string got_keys(CorvaneWindow& window, corvane_test::PageSteps& page, std::size_t want) {
    std::string got;
    page.until([&] {
        got = window.session().execute("return window.__keys;").get<std::string>();
        return got.size() >= want;
    });
    return got;
}

constexpr std::uint32_t kHeldMails = 30;

// j held over 15 mails at a key repeat's pace: every mail a key selects is
// opened (its fetch) and marked read, whatever the pace, and the reader ends
// on the mail where the keys stopped, at both sizes and in both themes.
void held_j_opens_every_mail(const std::string& name, int key_ms) {
    auto box = mailbox_of(name, kHeldMails, 80000);
    if (!box.skip.empty()) GTEST_SKIP() << box.skip;
    ASSERT_TRUE(box.window) << box.failure;
    CorvaneWindow& window = *box.window;
    corvane_test::PageSteps page(window, std::chrono::seconds(90));
    ASSERT_TRUE(page.booted()) << log_tail(window);
    ASSERT_TRUE(open_first_row(window, page, kHeldMails));
    // The first opening's own calls have all come (its reactions are the last).
    ASSERT_TRUE(page.until([&] { return count_calls(window.log(), "message_reactions") >= 1; })) << log_tail(window);
    window.session().execute(kKeyRecorder);
    const std::string log_before = window.log();

    const std::string keys(15, 'j');
    ASSERT_TRUE(corvane_test::x_type(window, keys, key_ms));
    EXPECT_EQ(got_keys(window, page, keys.size()), keys) << "the page's keys, \"!\" before one its shortcuts left";
    const int last = static_cast<int>(kHeldMails - keys.size());
    ASSERT_TRUE(page.until([&] { return window.session().execute(kReaderMail) == last; }))
        << "the reader shows mail " << window.session().execute(kReaderMail).dump();
    const std::string row_label = "return document.querySelector('li[data-row-key=\"' + arguments[0] + '\"] button').getAttribute('aria-label');";
    const auto unread = [&](int n) {
        return window.session().execute(row_label, json::array({std::to_string(n)})).get<std::string>().starts_with("Unread");
    };
    // Every mail a key selected is read, the ones passed on the way as well as the last.
    EXPECT_TRUE(page.until([&] {
        for (int n = last; n < static_cast<int>(kHeldMails); ++n)
            if (unread(n)) return false;
        return true;
    }));
    for (int n = last; n < static_cast<int>(kHeldMails); ++n) EXPECT_FALSE(unread(n)) << "mail " << n << ", selected by a j, is unread";
    EXPECT_TRUE(unread(last - 1)) << "mail " << last - 1 << ", past the keys, was marked read";
    // The server's marks: every mail the keys selected is read there too, none past them.
    std::vector<std::uint32_t> passed;
    for (std::uint32_t n = 1; n < static_cast<std::uint32_t>(last); ++n) passed.push_back(n);
    auto& dovecot = velta::test::DovecotPeer::shared();
    EXPECT_TRUE(page.until([&] { return dovecot.search_uids(box.user, "INBOX", "unseen") == passed; }))
        << "unread on the server: " << json(dovecot.search_uids(box.user, "INBOX", "unseen")).dump();
    // One fetch per key: each selected mail opened once (the server's fetch of its body marks it read).
    const std::string log = window.log();
    EXPECT_EQ(count_calls(log, "fetch_email") - count_calls(log_before, "fetch_email"), keys.size()) << log_tail(window);

    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(window, size));
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(window, dark);
            EXPECT_EQ(window.session().execute(kReaderMail), last) << size.width << (dark ? " dark" : " light");
            window.screenshot("reader-after-held-key-" + std::to_string(key_ms) + "ms-" + std::to_string(size.width) + "x" +
                              std::to_string(size.height) + (dark ? "-dark.png" : "-light.png"));
        }
        corvane_test::set_dark_theme(window, false);
    }
    window.finish(::testing::Test::HasFailure());
}

TEST(ListHeldKey30, EveryMailAJSelectsIsOpenedAndMarkedRead) { held_j_opens_every_mail("list_held_key_30", 30); }
TEST(ListHeldKey50, EveryMailAJSelectsIsOpenedAndMarkedRead) { held_j_opens_every_mail("list_held_key_50", 50); }
TEST(ListHeldKey120, EveryMailAJSelectsIsOpenedAndMarkedRead) { held_j_opens_every_mail("list_held_key_120", 120); }

constexpr std::uint32_t kPagedMails = 60;

// The keys' row after Escape: marked, with a ring drawn inside it.
constexpr const char* kKeyboardRow = R"JS(
  const row = document.querySelector('[data-keyboard-row]');
  if (!row) return null;
  const b = row.querySelector(':scope > button:not([aria-pressed])');
  return { key: row.closest('li').getAttribute('data-row-key'), ring: getComputedStyle(b).boxShadow };)JS";

// The rows drawn with the keys' ring, by their keys.
constexpr const char* kRingedRows = R"JS(
  return [...document.querySelectorAll('.mail-row > button:not([aria-pressed])')]
    .filter((b) => getComputedStyle(b).boxShadow !== 'none')
    .map((b) => b.closest('li').getAttribute('data-row-key'));)JS";

TEST(ListKeysWalk, JAndKFollowTheListIntoTheNextPageAndGoOnFromTheRowEscapeLeft) {
    auto box = mailbox_of("list_keys_walk", kPagedMails, 400);
    if (!box.skip.empty()) GTEST_SKIP() << box.skip;
    ASSERT_TRUE(box.window) << box.failure;
    CorvaneWindow& window = *box.window;
    corvane_test::PageSteps page(window, std::chrono::seconds(60));
    ASSERT_TRUE(page.booted()) << log_tail(window);
    ASSERT_TRUE(open_first_row(window, page, kPagedMails));
    window.session().execute(kKeyRecorder);

    // Past the 50 rows of the first page: the next one is loaded and j goes on.
    const std::string down(55, 'j');
    ASSERT_TRUE(corvane_test::x_type(window, down, 30));
    EXPECT_EQ(got_keys(window, page, down.size()), down);
    EXPECT_TRUE(page.until([&] { return window.session().execute(kReaderMail) == 5; }))
        << "the reader shows mail " << window.session().execute(kReaderMail).dump();
    // Every mail passed on the way was opened, the last of the first page too, where the keys
    // waited for the next one.
    const std::string row_label =
        "const b = document.querySelector('li[data-row-key=\"' + arguments[0] + '\"] button'); return b ? b.getAttribute('aria-label') : '';";
    const auto unread = [&](int n) {
        return window.session().execute(row_label, json::array({std::to_string(n)})).get<std::string>().starts_with("Unread");
    };
    EXPECT_TRUE(page.until([&] {
        for (int n = 5; n <= 59; ++n)
            if (unread(n)) return false;
        return true;
    }));
    for (int n = 5; n <= 59; ++n) EXPECT_FALSE(unread(n)) << "mail " << n << ", selected by a j, is unread";
    ASSERT_TRUE(corvane_test::x_type(window, "kkk", 30));
    EXPECT_TRUE(page.until([&] { return window.session().execute(kReaderMail) == 8; }))
        << "the reader shows mail " << window.session().execute(kReaderMail).dump();

    // Escape closes the mail; its row stays the keys' one, marked, at both sizes and in both themes.
    ASSERT_TRUE(corvane_test::x_key(window, "Escape"));
    json row;
    ASSERT_TRUE(page.until([&] { return (row = window.session().execute(kKeyboardRow)).is_object(); }));
    EXPECT_EQ(row["key"], "8");
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(window, size));
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(window, dark);
            row = window.session().execute(kKeyboardRow);
            ASSERT_TRUE(row.is_object()) << size.width;
            EXPECT_NE(row["ring"], "none") << size.width << (dark ? " dark" : " light");
            window.screenshot("keys-row-after-escape-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                              (dark ? "-dark.png" : "-light.png"));
        }
        corvane_test::set_dark_theme(window, false);
    }
    ASSERT_TRUE(corvane_test::resize_view(window, corvane_test::kViewSizes[0]));
    // j goes on from that row, not from the top of the list.
    ASSERT_TRUE(corvane_test::x_key(window, "j"));
    EXPECT_TRUE(page.until([&] { return window.session().execute(kReaderMail) == 7; }))
        << "the reader shows mail " << window.session().execute(kReaderMail).dump();
    EXPECT_EQ(got_keys(window, page, down.size() + 5), down + "kkkEj");
    // The ring went with the selection: the row left with Escape is no longer marked, at either size.
    EXPECT_TRUE(page.until([&] {
        const json ringed = window.session().execute(kRingedRows);
        return ringed == json::array() || ringed == json::array({"7"});
    })) << window.session().execute(kRingedRows).dump();
    ASSERT_TRUE(corvane_test::resize_view(window, corvane_test::kViewSizes[1]));
    ASSERT_TRUE(corvane_test::x_key(window, "Escape"));
    ASSERT_TRUE(page.until([&] { return window.session().execute(kKeyboardRow).is_object(); }));
    ASSERT_TRUE(corvane_test::x_key(window, "j"));
    EXPECT_TRUE(page.until([&] { return window.session().execute(kReaderMail) == 6; }));
    EXPECT_TRUE(page.until([&] {
        const json ringed = window.session().execute(kRingedRows);
        return ringed == json::array() || ringed == json::array({"6"});
    })) << window.session().execute(kRingedRows).dump();
    window.finish(::testing::Test::HasFailure());
}

// An import's folder: mails 1..90 dated 2024 to 2026 in their order, then
// mails 91..120 from 2019 appended after them. Each page is 50 message
// numbers from the end, newest first, and lands below the rows shown: the
// list is page 0 (mails 90 down to 71, then the 2019 mails 120 down to 91),
// page 1 (70 down to 21) and page 2 (20 down to 1).
constexpr std::uint32_t kImportedMails = 120, kRecentMails = 90;

std::string imported_date(std::uint32_t n) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[48];
    if (n <= kRecentMails) {
        const std::uint32_t i = n - 1;  // 30 a year, two or three a month
        std::snprintf(date, sizeof date, "%02u %s %u 09:%02u:00 +0000", 1 + (i % 30) % 3 * 9,
                      kMonths[(i % 30) / 3 % 12], 2024 + i / 30, i % 60);
    } else {
        const std::uint32_t i = n - kRecentMails - 1;
        std::snprintf(date, sizeof date, "%02u %s 2019 09:00:00 +0000", 1 + i % 3 * 9, kMonths[i / 3]);
    }
    return date;
}

// Row i of the list, and the row of mail n.
std::uint32_t imported_row(std::uint32_t i) {
    if (i < 20) return kRecentMails - i;
    if (i < 50) return kImportedMails - (i - 20);
    return 70 - (i - 50);
}
std::uint32_t row_of_imported(std::uint32_t n) {
    if (n > kRecentMails) return 20 + (kImportedMails - n);
    if (n > 70) return kRecentMails - n;
    return 50 + (70 - n);
}

// The mails of the rows drawn, top to bottom.
constexpr const char* kDrawnRows = R"JS(
  return [...document.querySelectorAll('li[data-row-key]')].map((li) => Number(li.getAttribute('data-row-key')));)JS";

// Every row the selection comes to, in order, from now on.
constexpr const char* kSelectionPath = R"JS(
  window.__path = [];
  const note = (el) => {
    const li = el.closest('li[data-row-key]');
    if (!li) return;
    const n = Number(li.getAttribute('data-row-key'));
    if (window.__path[window.__path.length - 1] !== n) window.__path.push(n);
  };
  const now = document.querySelector('li[data-row-key] button[aria-current=true]');
  if (now) note(now);
  new MutationObserver((changes) => {
    for (const c of changes) if (c.target.getAttribute('aria-current') === 'true') note(c.target);
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['aria-current'] });
  return window.__path;)JS";

// The rows drawn are rows of the list in its order, one after another.
::testing::AssertionResult drawn_in_list_order(CorvaneWindow& window) {
    const json drawn = window.session().execute(kDrawnRows);
    if (!drawn.is_array() || drawn.empty()) return ::testing::AssertionFailure() << "no rows: " << drawn.dump();
    const std::uint32_t first = row_of_imported(drawn[0].get<std::uint32_t>());
    for (std::size_t k = 0; k < drawn.size(); ++k)
        if (first + k >= kImportedMails || drawn[k].get<std::uint32_t>() != imported_row(first + k))
            return ::testing::AssertionFailure() << "row " << k << " of " << drawn.dump();
    return ::testing::AssertionSuccess() << drawn.size() << " rows";
}

TEST(ListKeysDates, JAndKWalkTheListsRowsAcrossPagesOfAFolderWhoseOldMailCameLast) {
    auto box = mailbox_of("list_keys_dates", kImportedMails, 400, imported_date);
    if (!box.skip.empty()) GTEST_SKIP() << box.skip;
    ASSERT_TRUE(box.window) << box.failure;
    CorvaneWindow& window = *box.window;
    corvane_test::PageSteps page(window, std::chrono::seconds(60));
    ASSERT_TRUE(page.booted()) << log_tail(window);
    ASSERT_TRUE(open_first_row(window, page, kRecentMails)) << "the newest mail of page 0 heads the list";
    window.session().execute(kKeyRecorder);
    window.session().execute(kSelectionPath);

    // A burst of keys at a held key's pace: the selection goes down (or up)
    // the list's order, whatever the dates, by as many rows as the keys taken
    // at one frame (a key that comes while a page is on its way may wait with
    // the one before it), and the reader ends on the mail where it stops.
    std::string typed;
    std::size_t seen = 0;  // rows of the path already checked
    const auto burst = [&](char key, std::size_t keys, std::uint32_t at_least, std::uint32_t at_most) {
        ASSERT_TRUE(corvane_test::x_type(window, std::string(keys, key), 30));
        typed += std::string(keys, key);
        ASSERT_EQ(got_keys(window, page, typed.size()), typed) << "the page's keys, \"!\" before one its shortcuts left";
        json path;
        // Keys past the last row wait for the next page and go on when it
        // lands: the walk has ended once the reader shows the selection's
        // mail at or past the row the keys reach at the least.
        const auto reached = [&] {
            const std::uint32_t at = row_of_imported(path.back().get<std::uint32_t>());
            return key == 'j' ? at >= at_least : at <= at_most;
        };
        ASSERT_TRUE(page.until([&] {
            path = window.session().execute("return window.__path;");
            return path.is_array() && !path.empty() && window.session().execute(kReaderMail) == path.back() && reached();
        })) << "the reader shows mail " << window.session().execute(kReaderMail).dump() << ", the selection went "
            << path.dump();
        const int step = key == 'j' ? 1 : -1;
        for (std::size_t k = std::max<std::size_t>(seen, 1); k < path.size(); ++k)
            ASSERT_GE(step * (static_cast<int>(row_of_imported(path[k].get<std::uint32_t>())) -
                              static_cast<int>(row_of_imported(path[k - 1].get<std::uint32_t>()))),
                      1)
                << "from mail " << path[k - 1] << " the selection went to mail " << path[k] << ": " << path.dump();
        seen = path.size();
        const std::uint32_t row = row_of_imported(path.back().get<std::uint32_t>());
        EXPECT_GE(row, at_least) << path.dump();
        EXPECT_LE(row, at_most) << path.dump();
        EXPECT_TRUE(drawn_in_list_order(window));
    };
    // Down from 2026 into page 0's mail of 2019, past page 0's 50 rows into
    // page 1's mail of 2026 below them, then past page 1's.
    ASSERT_NO_FATAL_FAILURE(burst('j', 55, 51, 55));
    ASSERT_NO_FATAL_FAILURE(burst('j', 50, 101, 105));
    // Back up over the seam where page 1 follows page 0's mail of 2019.
    ASSERT_NO_FATAL_FAILURE(burst('k', 55, 46, 50));
    EXPECT_GE(window.session().execute(kDrawnRows).size(), 101u) << "the third page is in";
    // Closed, the list shows that seam at the keys' row, at both sizes and in both themes.
    ASSERT_TRUE(corvane_test::x_key(window, "Escape"));
    ASSERT_TRUE(page.until([&] { return window.session().execute(kKeyboardRow).is_object(); }));
    for (const auto& size : corvane_test::kViewSizes) {
        ASSERT_TRUE(corvane_test::resize_view(window, size));
        for (const bool dark : {false, true}) {
            corvane_test::set_dark_theme(window, dark);
            EXPECT_TRUE(drawn_in_list_order(window)) << size.width << (dark ? " dark" : " light");
            window.screenshot("keys-across-pages-" + std::to_string(size.width) + "x" +
                              std::to_string(size.height) + (dark ? "-dark.png" : "-light.png"));
        }
        corvane_test::set_dark_theme(window, false);
    }
    window.finish(::testing::Test::HasFailure());
}

// Every row and search result in sight at 800 x 600: clear of the round
// compose button, each date ending at the same margin; null while the button
// is not drawn.
constexpr const char* kClearOfCompose = R"JS(
  const b = document.querySelector('[data-floating-compose]');
  if (!b || b.getClientRects().length === 0) return null;
  const band = b.getBoundingClientRect();
  const list = [...document.querySelectorAll('[data-pull-scroll]')].find((x) => x.getClientRects().length > 0);
  if (!list) return null;
  const shown = list.getBoundingClientRect();
  const items = [...list.querySelectorAll('li[data-row-key], [data-search-results] > li')];
  const under = [];
  const margins = new Set();
  for (const li of items) {
    const r = li.getBoundingClientRect();
    // What the scrolled list shows of the row.
    const top = Math.max(r.top, shown.top);
    const bottom = Math.min(r.bottom, shown.bottom);
    if (bottom <= top) continue;
    if (bottom > band.top && top < band.bottom && r.right > band.left) under.push(li.textContent.slice(0, 40));
    const date = li.querySelector('button > span:first-child > span:last-child');
    if (date) margins.add(Math.round(r.right - date.getBoundingClientRect().right));
  }
  return { rows: items.length, under, margins: [...margins], listBottom: shown.bottom, windowBottom: window.innerHeight };)JS";

// The list (or the search results) scrolled to its end.
constexpr const char* kScrollToEnd = R"JS(
  const list = [...document.querySelectorAll('[data-pull-scroll]')].find((x) => x.getClientRects().length > 0);
  if (!list) return false;
  list.scrollTop = list.scrollHeight;
  return Math.abs(list.scrollTop + list.clientHeight - list.scrollHeight) < 2;)JS";

TEST(ListComposeBand, NoRowIsUnderTheRoundComposeButtonAfterScrollingComingBackOrSearching) {
    auto box = mailbox_of("list_compose_band", kPagedMails, 400);
    if (!box.skip.empty()) GTEST_SKIP() << box.skip;
    ASSERT_TRUE(box.window) << box.failure;
    CorvaneWindow& window = *box.window;
    corvane_test::PageSteps page(window, std::chrono::seconds(60));
    ASSERT_TRUE(page.booted()) << log_tail(window);
    ASSERT_TRUE(page.until([&] {
        return window.session().execute("return document.querySelectorAll('li[data-row-key]').length >= 20;") == true;
    }));
    ASSERT_TRUE(corvane_test::resize_view(window, corvane_test::kViewSizes[1]));
    // The list reaches the window's bottom, with no empty band under its last row drawn; scrolled
    // to its end, the room after the last row leaves none under the round compose button.
    const auto check = [&](const std::string& where) {
        json seen;
        ASSERT_TRUE(page.until([&] { return (seen = window.session().execute(kClearOfCompose)).is_object(); })) << where;
        EXPECT_GE(seen["rows"].get<int>(), 3) << where;
        EXPECT_NEAR(seen["listBottom"].get<double>(), seen["windowBottom"].get<double>(), 1.0)
            << where << ": the list ends above the window's bottom";
        EXPECT_EQ(seen["margins"].size(), 1u) << where << ": dates end at " << seen["margins"].dump() << " px";
        corvane_test::screenshot_in_both_themes(window, "compose-band-" + where);
        const json top = window.session().execute("const l = [...document.querySelectorAll('[data-pull-scroll]')].find((x) => x.getClientRects().length > 0); return l ? l.scrollTop : null;");
        ASSERT_EQ(window.session().execute(kScrollToEnd), true) << where;
        ASSERT_TRUE(page.until([&] { return (seen = window.session().execute(kClearOfCompose)).is_object(); })) << where;
        EXPECT_EQ(seen["under"], json::array()) << where << ", at the end: under the round compose button";
        window.session().execute("const l = [...document.querySelectorAll('[data-pull-scroll]')].find((x) => x.getClientRects().length > 0); if (l) l.scrollTop = arguments[0];", json::array({top}));
    };
    ASSERT_NO_FATAL_FAILURE(check("top"));
    // Scrolled by a row and a half, with the wheel as a person does.
    json at = window.session().execute(corvane_test::kScreenCentreScript, json::array({"li[data-row-key] button"}));
    ASSERT_TRUE(at.is_array());
    ASSERT_TRUE(corvane_test::x_move(window, at[0], at[1]));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(corvane_test::x_click(window, at[0], at[1], 5));
    ASSERT_NO_FATAL_FAILURE(check("scrolled"));
    // A mail opened and left with Escape: the list comes back where it was.
    ASSERT_TRUE(corvane_test::x_click(window, at[0], at[1], 1));
    ASSERT_TRUE(page.until([&] { return window.session().execute(kReaderMail) != 0; }));
    ASSERT_TRUE(corvane_test::x_key(window, "Escape"));
    ASSERT_NO_FATAL_FAILURE(check("come-back"));
    // Search results.
    ASSERT_TRUE(page.act("const b = document.querySelector(\"header button[aria-label='Search']\"); if (b) b.click(); return !!b;",
                         json::array()));
    ASSERT_TRUE(page.until([&] {
        return window.session().execute("return !!document.querySelector('header input[type=search]');") == true;
    }));
    ASSERT_TRUE(page.type("header input[type=search]", "Road note"));
    ASSERT_TRUE(page.until([&] {
        return window.session().execute("return document.querySelectorAll('[data-search-results] > li').length >= 5;") == true;
    }));
    ASSERT_NO_FATAL_FAILURE(check("search"));
    // Without the crash-report strip above it, the list still ends at the window's bottom.
    if (page.click("No thanks")) {
        ASSERT_TRUE(page.until([&] { return window.session().execute("return !document.body.innerText.includes('Help fix bugs');") == true; }));
        ASSERT_NO_FATAL_FAILURE(check("search-without-strip"));
    }
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace list_keys_window_e2e
