// New-mail notifications against a notification server on a private session
// bus (python3-dbusmock's notification_daemon): exact title and body per
// language, one notification per conversation, nothing while the window has
// focus, and a click that brings the window forward and hands over the mail.
// The page's own notifications take the same road.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/responses.h"
#include "core/ui_language.h"
#include "notify/notices.h"
#include "notify/notifier.h"
#include "platform/desktop_notifications.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_value.h"
#include "support/child_process.h"
#include "support/reply_capture.h"
#include "support/session_bus_environment.h"

namespace velta::notify {
namespace {

// Set up during static initialisation, before main runs the tests; SetUp checks ready() before it
// touches the bus.
auto* const g_bus = velta::test::SessionBusEnvironment::add({.notification_daemon = true});

// An upper bound for the waits on conditions below; they return as soon as the condition holds, so
// only a failing test takes this long.
constexpr auto kWait = std::chrono::seconds(10);
// The names the program passes: its installed icon and desktop file.
constexpr const char* kIcon = "corvane";
constexpr const char* kDesktopEntry = "corvane";

// One Notify call, decoded from the server's record. The id is not among the call's arguments;
// notify_calls() works it out from the order of the calls.
struct NotifyCall {
    std::uint32_t id = 0;  // the id the server gave the notification
    // 0 asks for a new notification; another value names the one to be replaced.
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::string category;
    std::string icon;
    std::string desktop_entry;
};

// The mock server's record of Notify calls, and signals sent in its name.
class MockServer {
public:
    MockServer() {
        GError* err = nullptr;
        // The session connection is shared within the process and comes with a reference of its
        // own, so the destructor gives back that reference and does not close the connection.
        conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!conn_) ADD_FAILURE() << err->message;
        g_clear_error(&err);
    }
    ~MockServer() {
        if (conn_) g_object_unref(conn_);
    }

    // Reads the whole record since the server started, not just this test's part. Callers
    // therefore compare with a count taken earlier, and the reading must start at the first call,
    // because fresh ids are counted from there.
    std::vector<NotifyCall> notify_calls() {
        GVariant* reply = call("GetMethodCalls", g_variant_new("(s)", "Notify"));
        std::vector<NotifyCall> calls;
        if (!reply) return calls;
        GVariantIter* it = nullptr;
        // The reply is an array of pairs: a timestamp and the call's arguments, each wrapped in a
        // variant.
        g_variant_get(reply, "(a(tav))", &it);
        guint64 stamp = 0;
        GVariantIter* args = nullptr;
        std::uint32_t fresh_ids = 0;
        // g_variant_iter_loop frees the previous round's args itself. Leaving the loop early with
        // break would leak them, and freeing them in the body would free them twice.
        while (g_variant_iter_loop(it, "(tav)", &stamp, &args)) {
            std::vector<GVariant*> a;
            GVariant* v = nullptr;
            while (g_variant_iter_next(args, "v", &v)) a.push_back(v);
            // Index 6, the hints, is the highest one read. The order follows the Notify call:
            // program name, replaced id, icon, summary, body, actions, hints.
            if (a.size() >= 7) {
                NotifyCall c;
                c.replaces_id = g_variant_get_uint32(a[1]);
                c.summary = g_variant_get_string(a[3], nullptr);
                c.body = g_variant_get_string(a[4], nullptr);
                const char* category = nullptr;
                // With "&s" the pointer borrows from the variant, so the text is copied into the
                // string before the arguments are released below.
                if (g_variant_lookup(a[6], "category", "&s", &category)) c.category = category;
                c.icon = g_variant_get_string(a[2], nullptr);
                const char* entry = nullptr;
                if (g_variant_lookup(a[6], "desktop-entry", "&s", &entry)) c.desktop_entry = entry;
                // The mock hands out 1, 2, ... and keeps a replaced notification's id.
                c.id = c.replaces_id ? c.replaces_id : ++fresh_ids;
                calls.push_back(std::move(c));
            }
            // Taking a "v" out of the iterator yields an owned reference, so each one is given
            // back, also for a call too short to decode.
            for (GVariant* x : a) g_variant_unref(x);
        }
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return calls;
    }

    bool wait_for_calls(std::size_t n) {
        // n counts the server's whole record, so a test passes its earlier count plus the calls it
        // expects. Each poll asks the server again.
        return corvane_test::wait_until([&] { return notify_calls().size() >= n; }, kWait);
    }

    // What the server sends when the user clicks the notification.
    void click(std::uint32_t id) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
        // "default" is the action key that stands for a click on the notification itself rather
        // than on one of its buttons.
        g_variant_builder_add(&args, "v", g_variant_new_string("default"));
        // Signature "us" describes the signal's two arguments, the id and the action key.
        // g_variant_new consumes the builder, so it needs no clearing afterwards.
        GVariant* reply = call("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications",
                                                           "ActionInvoked", "us", &args));
        if (reply) g_variant_unref(reply);
    }

private:
    // Takes over the floating params and returns a reference the caller must release. On an error
    // or after 5 seconds it records a test failure and returns null, which callers have to check
    // for.
    GVariant* call(const char* method, GVariant* params) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.DBus.Mock", method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            &err);
        if (!reply) ADD_FAILURE() << method << ": " << err->message;
        g_clear_error(&err);
        return reply;
    }
    GDBusConnection* conn_ = nullptr;
};

// Holds the UI language for a block. A notice has to be shown inside the scope: show() returns
// only after the server's answer, so the text is made in this language whichever thread makes it.
class LanguageScope {
public:
    explicit LanguageScope(UiLanguage l) : saved_(ui_language()) { set_ui_language(l); }
    ~LanguageScope() { set_ui_language(saved_); }

private:
    UiLanguage saved_;
};

// What the shell would see: window presentations and emitted events, in order.
struct FakeShell {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> log;
    // Atomic because the test flips it outside mu while the hook may read it from another thread.
    std::atomic<bool> focused{false};

    // The hooks keep a pointer to this object, so it must outlive the notifier that calls them.
    NotifierHooks hooks() {
        return NotifierHooks{
            .present_window = [this] { record("present"); },
            .emit = [this](std::string_view e, std::string_view p) { record(fmt::format("{} {}", e, p)); },
            .window_focused = [this] { return focused.load(); },
        };
    }
    // Presentations and events go into one log, so a test can check their order against each other
    // as well as their content.
    void record(std::string s) {
        std::lock_guard l(mu);
        log.push_back(std::move(s));
        changed.notify_all();
    }
    // n is the total since the test began, not the number of new entries: a test that waits for 2
    // after one click waits for 4 after the next. Entries recorded before the wait count too.
    bool wait_for(std::size_t n) {
        std::unique_lock l(mu);
        return changed.wait_for(l, kWait, [&] { return log.size() >= n; });
    }
};

// The id is part of the notice id and comes back as accountId after a click, so accounts with
// different ids keep equal conversations apart.
Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.email = "me@example.org";
    a.display_name = "Travail";
    return a;
}

// Mails with the same thread text form one conversation through their common reference, while the
// uid keeps their message ids distinct: thread "t" with uid 1 gives message id t-1@x and reference
// t@x.
EmailSummary mail(std::uint32_t uid, std::string subject, std::string snippet, std::string thread) {
    EmailSummary s;
    s.uid = uid;
    s.folder = "INBOX";
    s.subject = std::move(subject);
    s.snippet = std::move(snippet);
    s.message_id = fmt::format("<{}-{}@x>", thread, uid);
    s.references = {fmt::format("<{}@x>", thread)};
    s.from_name = "Alice";
    s.from_addr = "alice@example.com";
    return s;
}

mail::NoticeGroup one_notice(const Account& a, std::vector<EmailSummary> mails) {
    auto groups = mail::group_new_mail_by_thread(a, "INBOX", mails, {});
    EXPECT_EQ(groups.size(), 1u);
    // The function returns a value, so it can't use ASSERT; the empty group lets the test run on
    // after the failure without calling front() on an empty list.
    return groups.empty() ? mail::NoticeGroup{} : groups.front();
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps GoogleTest from running the test body, which would otherwise
        // use a notifier that was never created.
        ASSERT_TRUE(g_bus->ready());
        notifier = Notifier::create(platform::libnotify_notifications("velta-mails-test", kIcon, kDesktopEntry), shell.hooks());
        // The mock's record runs on from test to test, so each test needs its own starting point.
        calls_before = server.notify_calls().size();
    }

    // Shows and waits until the server answered; the call the server received.
    NotifyCall show(const mail::NoticeGroup& notice) {
        std::promise<std::string> outcome;
        // An empty text stands for success, so a refusal shows its error message in the failed
        // comparison below.
        notifier->show_toast(notice, [&](Result<> r) { outcome.set_value(r.ok() ? "" : r.error().text()); });
        auto f = outcome.get_future();
        EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(f.get(), "");
        // The callback has reported the outcome by now, so the last recorded call is this
        // notice's, provided the test has no other notification under way.
        auto calls = server.notify_calls();
        return calls.empty() ? NotifyCall{} : calls.back();
    }

    // Members are destroyed in reverse order: the fixture lets go of the notifier before the shell
    // whose hooks it calls.
    MockServer server;
    FakeShell shell;
    std::shared_ptr<Notifier> notifier;
    std::size_t calls_before = 0;
};

TEST_F(NotifierTest, ExactTitleAndBodyPerLanguageWithMarkupEscaped) {
    const struct { UiLanguage lang; const char* title; } cases[] = {
        {UiLanguage::French, "Menu &lt;b&gt; &amp; co · 2 messages"},
        {UiLanguage::English, "Menu &lt;b&gt; &amp; co · 2 messages"},
        {UiLanguage::German, "Menu &lt;b&gt; &amp; co · 2 Nachrichten"},
    };
    for (const auto& c : cases) {
        LanguageScope scope(c.lang);
        // One account per language gives each round its own notice id. With a common account the
        // second round would replace the first one's notification and replaces_id would not be 0.
        Account a = account(fmt::format("lang-{}", ui_language_code(c.lang)));
        // The subjects differ only by "Re: ", so both mails share one title. Subject and snippets
        // carry the five characters that need escaping, in summary and body alike.
        NotifyCall call = show(one_notice(a, {mail(1, "Re: Menu <b> & co", "Tom's \"menu\"", "t"),
                                              mail(2, "Menu <b> & co", "<i>noon</i>", "t")}));
        EXPECT_EQ(call.summary, c.title);
        EXPECT_EQ(call.body, "Alice : Tom&apos;s &quot;menu&quot;\nAlice : &lt;i&gt;noon&lt;/i&gt;\nTravail");
        EXPECT_EQ(call.replaces_id, 0u);
        EXPECT_EQ(call.category, "email.arrived");
    }
    {
        LanguageScope scope(UiLanguage::German);
        NotifyCall call = show(mail::new_mail_notice_text(account("count-de"), "INBOX", 3));
        EXPECT_EQ(call.summary, "3 neue Nachrichten");
        EXPECT_EQ(call.body, "Travail");
    }
}

TEST_F(NotifierTest, OneNotificationPerConversationSummarisingTheNewestLines) {
    LanguageScope scope(UiLanguage::English);
    Account a = account("replace");
    std::vector<mail::NoticeGroup> notices;
    for (std::uint32_t batch = 0; batch < 3; ++batch) {
        std::vector<EmailSummary> mails;
        for (std::uint32_t i = 1; i <= 3; ++i) {
            // The batches hold uids 1 to 3, 4 to 6 and 7 to 9, all in the conversation "plan", so
            // the three notices have the same notice id.
            std::uint32_t uid = batch * 3 + i;
            mails.push_back(mail(uid, "Plan", fmt::format("line {}", uid), "plan"));
        }
        notices.push_back(one_notice(a, mails));
    }
    NotifyCall first = show(notices[0]);
    // Shown in between to prove that the replacement goes by conversation and not by whichever
    // notification came last.
    NotifyCall other = show(one_notice(a, {mail(50, "Other", "hello", "other")}));
    NotifyCall second = show(notices[1]);
    NotifyCall third = show(notices[2]);

    EXPECT_EQ(first.replaces_id, 0u);
    EXPECT_EQ(other.replaces_id, 0u);
    EXPECT_NE(other.id, first.id);
    EXPECT_EQ(second.replaces_id, first.id);
    EXPECT_EQ(third.replaces_id, first.id);
    EXPECT_EQ(second.summary, "Plan · 6 messages");
    // Nine lines have arrived by now, but the summary keeps the newest six, uids 4 to 9. The title
    // therefore stays at 6 as it was after the second batch, where six was the full count.
    EXPECT_EQ(third.summary, "Plan · 6 messages");
    EXPECT_EQ(third.body, "Alice : line 7\nAlice : line 8\nAlice : line 9\nTravail");
    auto lines = notifier->summarised_lines(notices[0].notice_id);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front().uid, 4u);
    EXPECT_EQ(lines.back().uid, 9u);
}

TEST_F(NotifierTest, NothingWhileTheWindowHasFocus) {
    Account a = account("focus");
    // Two separate conversations, so that the second notice can neither replace nor merge with the
    // first.
    auto hidden = one_notice(a, {mail(1, "While focused", "x", "f1")});
    auto shown = one_notice(a, {mail(2, "After focus left", "y", "f2")});
    shell.focused = true;
    notifier->notify_new_mail("focus", {hidden});
    // Focus is given up right after the call, so the test relies on notify_new_mail() having asked
    // for it before it returns.
    shell.focused = false;
    notifier->notify_new_mail("focus", {shown});
    // One notification thread: had the first been sent, it would be there before the second.
    ASSERT_TRUE(server.wait_for_calls(calls_before + 1));
    auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), calls_before + 1);
    EXPECT_EQ(calls.back().summary, "Alice");
    EXPECT_EQ(calls.back().body, "After focus left\ny\nTravail");
}

TEST_F(NotifierTest, AClickPresentsTheWindowAndHandsOverTheMail) {
    Account a = account("click");
    // Of the two mails, a click has to open the newest, uid 42.
    auto notice = one_notice(a, {mail(41, "Invoice", "a", "inv"), mail(42, "Invoice", "b", "inv")});
    NotifyCall call = show(notice);

    server.click(call.id);
    // One click leaves two entries, the window's presentation and the event.
    ASSERT_TRUE(shell.wait_for(2));
    EXPECT_EQ(shell.log, (std::vector<std::string>{"present", "mail:open null"}));
    // The event carries no mail, only null; the request waits in the notifier until it is fetched.
    // Fetching empties it, which the second call below checks.
    auto pending = notifier->take_pending_open();
    EXPECT_EQ(pending, (OpenMailRequest{"click", "INBOX", 42u}));
    EXPECT_EQ(commands::answer_text(pending), R"({"accountId":"click","folder":"INBOX","uid":42})");
    EXPECT_EQ(notifier->take_pending_open(), std::nullopt);
    EXPECT_EQ(commands::answer_text(std::optional<OpenMailRequest>{}), "null");

    // The click ended the summary: the next mail of the conversation starts afresh.
    EXPECT_TRUE(notifier->summarised_lines(notice.notice_id).empty());
    // If the earlier lines had survived the click, this would be a summary of three messages; as a
    // single line it has the subject and the text in its body.
    NotifyCall next = show(one_notice(a, {mail(43, "Invoice", "c", "inv")}));
    EXPECT_EQ(next.body, "Invoice\nc\nTravail");
    EXPECT_EQ(notifier->summarised_lines(notice.notice_id).size(), 1u);
}

TEST_F(NotifierTest, TheLastOfTwoClicksWinsAndACountOnlyNoticeOpensTheFolder) {
    Account a = account("two-clicks");
    // The two notices have different notice ids, so both stand side by side and each can be
    // clicked.
    NotifyCall count_only = show(mail::new_mail_notice_text(a, "INBOX", 2));
    NotifyCall conversation = show(one_notice(a, {mail(7, "Hello", "x", "h")}));
    server.click(conversation.id);
    ASSERT_TRUE(shell.wait_for(2));
    server.click(count_only.id);
    // Waiting for both entries of the second click matters: fetched earlier, the request could
    // still be that of the conversation.
    ASSERT_TRUE(shell.wait_for(4));
    auto pending = notifier->take_pending_open();
    // Without a uid the request names only the folder, and the page receives null in its place.
    EXPECT_EQ(pending, (OpenMailRequest{"two-clicks", "INBOX", std::nullopt}));
    EXPECT_EQ(commands::answer_text(pending), R"({"accountId":"two-clicks","folder":"INBOX","uid":null})");
    EXPECT_EQ(notifier->take_pending_open(), std::nullopt);
}

// The page's notifications go through the same client: their markup is
// escaped, and they neither replace each other nor the mail notices.
TEST_F(NotifierTest, ThePagesNotificationsArriveEscapedAndReplaceNothing) {
    auto plugin = platform::make_notification_plugin(platform::libnotify_notifications("velta-mails-test", kIcon, kDesktopEntry));
    // Sends one page command through the plugin and waits for its reply. The command appears
    // twice, with its prefix in the invocation and bare in the PluginCall. A missing reply becomes
    // a default Reply, so no empty optional is read.
    auto call = [&](std::string_view command, const std::string& args) {
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation inv = test::make_call(std::string("plugin:notification|") + std::string(command), args,
                                                   capture);
        platform::JsonValue parsed = platform::JsonValue::parse(args).value();
        platform::PluginCall pc{command, inv, parsed, nullptr};
        EXPECT_TRUE(plugin->handle(pc));
        return capture->wait().value_or(test::ReplyCapture::Reply{});
    };
    EXPECT_EQ(call("is_permission_granted", "{}").json, "true");
    EXPECT_EQ(call("request_permission", "{}").json, R"("granted")");

    const auto before = server.notify_calls().size();
    // The plugin accepts the fields inside "options", as here, as well as at the top level, as in
    // the next call.
    EXPECT_EQ(call("notify", R"({"options":{"title":"Rappel <b>demain</b>","body":"R&D <a href=\"x\">ici</a>"}})"),
              (test::ReplyCapture::Reply{true, "null"}));
    EXPECT_EQ(call("notify", R"({"title":"Deux","body":"<i>encore</i>"})"), (test::ReplyCapture::Reply{true, "null"}));
    auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].summary, "Rappel &lt;b&gt;demain&lt;/b&gt;");
    EXPECT_EQ(calls[before].body, "R&amp;D &lt;a href=&quot;x&quot;&gt;ici&lt;/a&gt;");
    EXPECT_EQ(calls[before + 1].summary, "Deux");
    EXPECT_EQ(calls[before + 1].body, "&lt;i&gt;encore&lt;/i&gt;");
    for (std::size_t i = before; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].replaces_id, 0u);
        // The category "email.arrived" belongs to mail notices; what the page sends has none.
        EXPECT_EQ(calls[i].category, "");
    }
}

// Without an icon a notice shows a blank square in most desktops: every notice
// carries the program's icon, unless it names its own, and its desktop entry.
TEST_F(NotifierTest, EveryNoticeCarriesTheProgramsIconAndDesktopEntry) {
    NotifyCall arrived = show(one_notice(account("icon"), {mail(3, "Hello", "x", "h")}));
    EXPECT_EQ(arrived.icon, kIcon);
    EXPECT_EQ(arrived.desktop_entry, kDesktopEntry);

    // Made with the program name alone, while SetUp has already passed icon and desktop entry. The
    // desktop entry expected below therefore has to come from that earlier setup.
    auto plugin = platform::make_notification_plugin(platform::libnotify_notifications("velta-mails-test"));
    std::shared_ptr<test::ReplyCapture> capture;
    const std::string args = R"({"title":"Own","body":"icon","icon":"mail-unread"})";
    platform::Invocation inv = test::make_call("plugin:notification|notify", args, capture);
    platform::JsonValue parsed = platform::JsonValue::parse(args).value();
    platform::PluginCall pc{"notify", inv, parsed, nullptr};
    ASSERT_TRUE(plugin->handle(pc));
    (void)capture->wait();
    auto calls = server.notify_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().summary, "Own");
    // An icon named in the page's arguments takes precedence over the program's, while the desktop
    // entry stays the same.
    EXPECT_EQ(calls.back().icon, "mail-unread");
    EXPECT_EQ(calls.back().desktop_entry, kDesktopEntry);
}

}  // namespace
}  // namespace velta::notify

// The page's arguments are read by a JavaScript context that lives until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
