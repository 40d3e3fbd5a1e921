// The bridge's remote methods over a real store: the parameter rules every
// body shares (the first bad parameter names itself, nothing is touched), the
// answers that need no mail server, the attachment pieces, and the
// preference merges that must lose nothing.
#include "commands/bridge/method_bodies.h"

#include <gtest/gtest.h>

#include "../email/mail_harness.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/settings.h"

namespace velta::commands::bridge_methods {
namespace {

using testing::MailHarness;

// Calls the method bodies directly on a real store and records their side effects: emitted events
// as text, and the number of times a sync was woken. The dispatcher and its read-only gate are not
// involved.
struct BridgeHarness : MailHarness {
    bridge::BridgeMessageCache cache;
    std::vector<std::string> events;
    int wakes = 0;

    // Stores three accounts that differ in what the exclusion looks at. "acc" is the plain POP3
    // account most tests use, "goo" signs in with OAuth at google and is excluded, and "ms" is
    // copied from "goo" with another provider and is served. Together they show that OAuth alone
    // does not exclude an account.
    BridgeHarness() {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = 1;
        a.protocol = IncomingProtocol::Pop3;
        a.created_at = 1;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        Account g = a;
        g.id = "goo";
        g.email = "me@gmail.test";
        g.auth_method = AuthMethod::Oauth;
        g.provider = "google";
        g.created_at = 2;
        EXPECT_TRUE(storage::db_upsert_account(*db, g).ok());
        Account m = g;
        m.id = "ms";
        m.email = "me@outlook.test";
        m.provider = "microsoft";
        m.created_at = 3;
        EXPECT_TRUE(storage::db_upsert_account(*db, m).ok());
    }

    // The answer as text: the result, or "code: message".
    std::string call(std::string_view method, std::string_view params) {
        // Maps method names to bodies; a name missing here answers "no such method", which would
        // then fail the comparison in the test. A new method has to be added before the tests can
        // call it.
        static const std::map<std::string_view, Task<BridgeReply> (*)(MethodCall)> bodies = {
            {"accounts", &bridge_accounts},         {"folders", &bridge_folders},
            {"emails", &bridge_emails},             {"thread", &bridge_thread},
            {"threadPage", &bridge_thread_page},    {"email", &bridge_email},
            {"attachment", &bridge_attachment},     {"search", &bridge_search},
            {"unreadExtras", &bridge_unread_extras}, {"receipts", &bridge_receipts},
            {"calendarStatus", &bridge_calendar_status}, {"reactions", &bridge_reactions},
            {"contacts", &bridge_contacts},         {"drafts", &bridge_drafts},
            {"draftLosses", &bridge_draft_losses},  {"prefs", &bridge_prefs},
            {"send", &bridge_send},                 {"sendForward", &bridge_send_forward},
            {"replied", &bridge_replied},           {"move", &bridge_move},
            {"archiveFolder", &bridge_archive_folder}, {"delete", &bridge_delete},
            {"markRead", &bridge_mark_read},        {"flag", &bridge_flag},
            {"label", &bridge_label},               {"category", &bridge_category},
            {"block", &bridge_block},               {"calendarRespond", &bridge_calendar_respond},
            {"react", &bridge_react},               {"saveDraft", &bridge_save_draft},
            {"discardDraft", &bridge_discard_draft}, {"setPrefs", &bridge_set_prefs}};
        auto it = bodies.find(method);
        if (it == bodies.end()) return "no such method";
        auto p = json::parse(params);
        EXPECT_TRUE(p.ok()) << params;
        // Unreadable parameters already failed the expectation above; passing null lets the call
        // go on instead of dereferencing a failed parse.
        MethodCall c{env, p.ok() ? *p : json::Value(), &cache, {}};
        // Name and payload are joined by one space, the form in which the block test compares a
        // whole event. Capturing this is fine because run() finishes the body before call()
        // returns.
        c.signals.emit = [this](std::string_view name, std::string payload) {
            events.push_back(std::string(name) + " " + payload);
        };
        c.signals.wake_sync = [this] { ++wakes; };
        BridgeReply reply = run(it->second(std::move(c)));
        // Errors come back without quotes, unlike results, which are JSON text. An error therefore
        // does not parse as JSON, and the attachment test relies on that to tell the two apart.
        if (auto* e = std::get_if<BridgeError>(&reply)) return e->code + ": " + e->message;
        return json::to_text(std::get<json::Value>(reply));
    }

    std::string stored_prefs() {
        auto v = storage::db_get_setting(*db, "prefs");
        // A failed read and a missing setting both give "<absent>", so this cannot tell them
        // apart; the unreadable-store test queries the table itself.
        return v.ok() && *v ? **v : "<absent>";
    }
};

TEST(BridgeMethodParams, FirstBadParameterNamesItself) {
    BridgeHarness h;
    // Strings for the length limits. A folder of 1,001 characters is refused by "emails", while
    // one of 1,000 passes in the "move" row, where the error names the next parameter, target,
    // instead.
    const std::string k1000(1000, 'f'), k1001(1001, 'f'), k201(201, 'a'), q501(501, 'q');
    // Each row gives a method, its parameters and the entire answer. Where two parameters are bad,
    // the row fixes which one is reported: "search" with an overlong query and an unknown account
    // names query. A few rows succeed to show the other side of a check, such as a thread id of 16
    // lowercase hex digits answering an empty list, next to the same id in capitals or one digit
    // short being refused.
    const struct {
        const char* method;
        std::string params;
        std::string answer;
    } cases[] = {
        {"folders", "[]", "invalid_params: accountId"},
        {"folders", R"({"accountId":""})", "invalid_params: accountId"},
        {"folders", R"({"accountId":")" + k201 + R"("})", "invalid_params: accountId"},
        {"folders", R"({"accountId":"nobody"})", "invalid_params: accountId"},
        {"folders", R"({"accountId":"goo"})", "excluded_account: excluded_account"},
        {"thread", R"({"accountId":"acc","threadId":"0123456789ABCDEF"})", "invalid_params: threadId"},
        {"thread", R"({"accountId":"acc","threadId":"0123456789abcde"})", "invalid_params: threadId"},
        {"thread", R"({"accountId":"acc","threadId":12})", "invalid_params: threadId"},
        {"thread", R"({"accountId":"acc","threadId":"0123456789abcdef"})", "[]"},
        {"delete", R"({"accountId":"acc","folder":"INBOX","uid":4294967296})", "invalid_params: uid"},
        {"delete", R"({"accountId":"acc","folder":"INBOX","uid":-1})", "invalid_params: uid"},
        {"delete", R"({"accountId":"acc","folder":"INBOX","uid":1.5})", "invalid_params: uid"},
        {"delete", R"({"accountId":"acc","folder":"INBOX","uid":1.0})", "invalid_params: uid"},
        {"delete", R"({"accountId":"acc","folder":"INBOX","uid":"12"})", "invalid_params: uid"},
        {"emails", R"({"accountId":"acc","folder":"INBOX","page":"1"})", "invalid_params: page"},
        {"emails", R"({"accountId":"acc","folder":")" + k1001 + R"("})", "invalid_params: folder"},
        {"emails", R"({"accountId":"acc","folder":"IN\nBOX"})", "invalid_params: folder"},
        {"threadPage", R"({"accountId":"acc","threadId":"0123456789abcdef","before":"x"})", "invalid_params: before"},
        {"threadPage", R"({"accountId":"acc","threadId":"0123456789abcdef","before":{"folder":"INBOX"}})",
         "invalid_params: uid"},
        {"threadPage", R"({"accountId":"acc","threadId":"0123456789abcdef","limit":-1})", "invalid_params: limit"},
        {"search", R"({"query":")" + q501 + R"(","accountId":"nobody"})", "invalid_params: query"},
        {"search", R"({"query":"x","accountId":"goo"})", "excluded_account: excluded_account"},
        {"search", R"({"query":"x","limit":2.5})", "invalid_params: limit"},
        {"contacts", R"({"q":5})", "invalid_params: q"},
        {"contacts", R"({"q":")" + k201 + R"("})", "invalid_params: q"},
        {"reactions", R"({"accountId":"acc","messageIds":[1]})", "invalid_params: messageIds"},
        {"reactions", R"({"accountId":"acc","messageIds":[")" + std::string(999, 'm') + R"("]})",
         "invalid_params: messageIds"},
        {"reactions", R"({"accountId":"acc","messageIds":[]})", "[]"},
        {"react", R"({"accountId":"acc","folder":"INBOX","uid":1,"emoji":"   "})", "invalid_params: emoji"},
        {"react", R"({"accountId":"acc","folder":"INBOX","uid":1,"emoji":"a b"})", "invalid_params: emoji"},
        {"react", R"({"accountId":"acc","folder":"INBOX","uid":1,"emoji":"<3"})", "invalid_params: emoji"},
        {"react", R"({"accountId":"acc","folder":"INBOX","uid":1,"emoji":")" + std::string(33, 'x') + R"("})",
         "invalid_params: emoji"},
        {"react", R"({"accountId":"acc","folder":"INBOX","uid":1,"emoji":")" + [] {
             std::string s;
             // Seventeen of these four-byte characters make 34 UTF-16 units, above the 33 plain
             // letters refused in the row before, although they are only 17 code points.
             for (int i = 0; i < 17; ++i) s += "\xF0\x9F\x98\x80";
             return s;
         }() + R"("})",
         "invalid_params: emoji"},
        {"calendarStatus", R"({"accountId":"acc","folder":7})", "invalid_params: eventUid"},
        {"calendarRespond", R"({"accountId":"acc","folder":"INBOX","uid":1,"partstat":"accepted"})",
         "invalid_params: partstat"},
        {"calendarRespond", R"({"accountId":"acc","folder":"INBOX","uid":1,"partstat":"ACCEPTED "})",
         "invalid_params: partstat"},
        {"draftLosses", R"({"accountId":"acc","folder":"","uid":1})", "invalid_params: folder"},
        {"discardDraft", R"({"accountId":"acc","messageId":5,"key":"k"})", "invalid_params: messageId"},
        {"discardDraft", R"({"accountId":"acc","messageId":null})", "invalid_params: key"},
        {"saveDraft", R"({"accountId":"acc"})", "invalid_params: draft"},
        {"saveDraft", R"({"accountId":"acc","draft":{"key":")" + std::string(999, 'k') +
                          R"(","messageId":"","to":[],"subject":"","body":""}})",
         "invalid_params: draft"},
        {"send", R"({"accountId":"acc","email":"x"})", "invalid_params: email"},
        {"send", R"({"accountId":"acc","email":{"to":["a@b.c"],"attachments":[{}]}})",
         "invalid_params: pièces jointes non prises en charge depuis le web"},
        {"send", R"({"accountId":"acc","email":{"to":["a@b.c"],"attachments":"x"}})",
         "invalid_params: pièces jointes non prises en charge depuis le web"},
        {"send", R"({"accountId":"acc","email":{"cc":[]}})", "invalid_params: email"},
        {"send", R"({"accountId":"acc","email":{"to":[],"cc":[],"bcc":[]}})", "invalid_params: to"},
        {"sendForward", R"({"accountId":"acc","email":{"to":["a@b.c"]}})", "invalid_params: accountId"},
        {"sendForward", R"({"accountId":"acc","email":{"to":["a@b.c"]},"forward":{"accountId":"goo"}})",
         "excluded_account: excluded_account"},
        {"sendForward", R"({"accountId":"acc","email":{"to":["a@b.c"]},"forward":{"accountId":"acc","folder":"INBOX","uid":1}})",
         "invalid_params: asAttachment"},
        {"label", R"({"accountId":"acc","folder":"INBOX","uid":1,"labelId":")" + std::string(65, 'l') + R"(","on":true})",
         "invalid_params: labelId"},
        {"markRead", R"({"accountId":"acc","folder":"INBOX","uid":1})", "invalid_params: read"},
        {"move", R"({"accountId":"acc","folder":")" + k1000 + R"(","uid":1})", "invalid_params: target"},
        {"archiveFolder", R"({"accountId":"acc","from":"INBOX"})", R"({"folder":null})"},
        {"block", R"({"entries":{}})", "invalid_params: entries"},
        {"block", R"({"entries":[)" + [] {
             std::string s;
             // The comma goes before every entry but the first, so the list stays valid JSON. The
             // 51 entries are alike and well formed, which leaves their number as the reason for
             // the refusal.
             for (int i = 0; i < 51; ++i) s += std::string(i ? "," : "") + "\"a@b.c\"";
             return s;
         }() + "]}",
         "invalid_params: entries"},
    };
    // All rows share one harness, so a row must not leave stored data behind that changes a later
    // answer. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.method, c.params), c.answer) << c.method << " " << c.params;
}

TEST(BridgeMethodAnswers, AccountsListsEveryAccountWithItsExclusion) {
    BridgeHarness h;
    // The parameters are an array and are simply ignored, as this method takes none. The answer is
    // compared as exact text, with object members in alphabetical order.
    EXPECT_EQ(h.call("accounts", "[1]"),
              R"([{"color":null,"displayName":null,"email":"me@test.local","excluded":false,"id":"acc"},)"
              R"({"color":null,"displayName":null,"email":"me@gmail.test","excluded":true,"id":"goo"},)"
              R"({"color":null,"displayName":null,"email":"me@outlook.test","excluded":false,"id":"ms"}])");
    // An OAuth account of another provider is served.
    EXPECT_EQ(h.call("unreadExtras", R"({"accountId":"ms"})"), "{}");
}

TEST(BridgeMethodAnswers, Pop3AccountsNeedNoServer) {
    BridgeHarness h;
    // The message id is blank and the time is 5; the next checks show that neither is stored as
    // sent. For a POP3 account the copy is only local.
    EXPECT_EQ(h.call("saveDraft", R"({"accountId":"acc","draft":{"key":"k","messageId":" ","to":["a@b.c"],"subject":"s","body":"b","updatedAt":5}})"),
              R"({"copy":"local"})");
    const std::string drafts = h.call("drafts", R"({"accountId":"acc"})");
    // A stored id starting with "<" shows that one was generated in place of the blank.
    EXPECT_NE(drafts.find(R"("messageId":"<)"), std::string::npos) << drafts;
    // The client's time of 5 is not taken over.
    EXPECT_EQ(drafts.find(R"("updatedAt":5)"), std::string::npos) << drafts;
    // With a null messageId the key alone finds the draft, and the empty list on the next line
    // proves it is gone.
    EXPECT_EQ(h.call("discardDraft", R"({"accountId":"acc","messageId":null,"key":"k"})"), R"({"ok":true})");
    EXPECT_EQ(h.call("drafts", R"({"accountId":"acc"})"), "[]");
}

TEST(BridgeAttachmentPieces, ServesTheHeldAttachmentInPiecesOf64KiB) {
    BridgeHarness h;
    // Puts size bytes of the letter z into the cache as if the message had just been loaded. The
    // key must match the account, folder, uid and index that piece() sends, or the method would
    // have to load the message from a server.
    auto hold = [&](std::size_t size) {
        h.cache.slot = bridge::CachedAttachment{bridge::bridge_attachment_key("acc", "INBOX", 7, 0),
                                                std::vector<std::uint8_t>(size, 'z'), std::chrono::steady_clock::now()};
    };
    auto piece = [&](std::uint32_t offset) {
        auto text = h.call("attachment", R"({"accountId":"acc","folder":"INBOX","uid":7,"index":0,"offset":)" +
                                             std::to_string(offset) + "}");
        auto v = json::parse(text);
        // A result is returned as the parsed object, an error as a JSON string holding its text.
        // Callers that read members must therefore expect success.
        return v.ok() && v->is_object() ? *v : json::Value(text);
    };
    auto data_len = [](const json::Value& p) { return p.as_object().find("data")->as_string().size(); };

    // An attachment without bytes still gets one answer, which is at once the last, and the cache
    // is emptied.
    hold(0);
    auto empty = piece(0);
    EXPECT_EQ(json::to_text(empty), R"({"data":"","done":true,"offset":0,"size":0})");
    EXPECT_FALSE(h.cache.slot);

    hold(65536);
    auto whole = piece(0);
    EXPECT_EQ(whole.as_object().find("done")->as_bool(), true);
    // Base64 turns each started group of 3 bytes into 4 characters: 65,536 bytes make 21,846
    // groups, so 87,384 characters.
    EXPECT_EQ(data_len(whole), 87384u);

    hold(65537);
    auto first = piece(0);
    EXPECT_FALSE(first.as_object().find("done")->as_bool());
    // The entry has to outlive the first piece, because the second is cut from the same bytes.
    ASSERT_TRUE(h.cache.slot);
    auto second = piece(65536);
    EXPECT_TRUE(second.as_object().find("done")->as_bool());
    // One byte is left at offset 65,536, the letter z, which encodes as "eg==".
    EXPECT_EQ(second.as_object().find("data")->as_string(), "eg==");
    EXPECT_FALSE(h.cache.slot) << "emptied after the last piece";

    // Offset 11 lies beyond the 10 bytes and is refused. Offset 10, equal to the size, is still
    // valid and gives an empty last piece.
    hold(10);
    EXPECT_EQ(json::to_text(piece(11)), R"("invalid_params: offset")");
    EXPECT_TRUE(h.cache.slot) << "an offset beyond the content keeps the entry";
    EXPECT_EQ(json::to_text(piece(10)), R"({"data":"","done":true,"offset":10,"size":10})");

    // Unused for a while, the held bytes go.
    hold(10);
    // The time is passed in, so the test needs no sleep: hold() stamped the entry no later than
    // this now(), and adding the idle limit makes the entry at least that old.
    h.cache.drop_if_idle(std::chrono::steady_clock::now() + bridge::kMessageCacheIdle);
    EXPECT_FALSE(h.cache.slot);
}

TEST(BridgePrefs, ShowsAndTakesOnlyTheTableKeys) {
    BridgeHarness h;
    // No prefs are stored yet, and this reads as an empty object, not as an error.
    EXPECT_EQ(h.call("prefs", "{}"), "{}");
    // Stores two things the bridge must not show: a value outside the allowed ones for
    // replyPosition, and blockedSenders, which is not in the table of shared keys.
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs",
                                        R"({"replyPosition":"middle","showReceipts":true,"blockedSenders":["x@y.z"]})")
                    .ok());
    EXPECT_EQ(h.call("prefs", "null"), R"({"showReceipts":true})");

    // The unknown key zzz is dropped silently as long as at least one known key remains; compare
    // the call below that sends zzz alone.
    EXPECT_EQ(h.call("setPrefs", R"({"prefs":{"showReceipts":false,"zzz":1}})"), R"({"ok":true})");
    // Only showReceipts changed. The two members hidden from the client are still there, so the
    // merge starts from the stored object and not from what "prefs" shows.
    EXPECT_EQ(h.stored_prefs(), R"({"blockedSenders":["x@y.z"],"replyPosition":"middle","showReceipts":false})");
    EXPECT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.wakes, 1);

    // One bad value refuses the whole call and is named in the error.
    EXPECT_EQ(h.call("setPrefs", R"({"prefs":{"replyPosition":"left","unreadCount":3}})"), "invalid_params: replyPosition");
    EXPECT_EQ(h.call("setPrefs", R"({"prefs":{"showReceipts":"true"}})"), "invalid_params: showReceipts");
    // Nothing usable is left once the unknown key is dropped, so this answers like an empty or
    // missing prefs object.
    EXPECT_EQ(h.call("setPrefs", R"({"prefs":{"zzz":1}})"), "invalid_params: prefs");
    EXPECT_EQ(h.call("setPrefs", R"({"prefs":{}})"), "invalid_params: prefs");
    EXPECT_EQ(h.call("setPrefs", R"({})"), "invalid_params: prefs");
    EXPECT_EQ(h.stored_prefs(), R"({"blockedSenders":["x@y.z"],"replyPosition":"middle","showReceipts":false})");
    EXPECT_EQ(h.events.size(), 1u) << "nothing stored, nothing announced";
}

TEST(BridgePrefs, CheckTable) {
    // Builds a list of n copies of s, to test the number of entries and the length of an entry
    // separately.
    auto strings = [](std::size_t n, const std::string& s) {
        json::Array a;
        for (std::size_t i = 0; i < n; ++i) a.emplace_back(s);
        return json::Value(std::move(a));
    };
    std::string astral;
    // 499 characters outside the basic plane make 998 UTF-16 units but 1,996 bytes. The table
    // accepts them while refusing 999 plain letters, so the limit on an entry is not counted in
    // UTF-8 bytes.
    for (int i = 0; i < 499; ++i) astral += "\xF0\x9F\x98\x80";
    // Limits are tested on both sides: 10,000 entries pass and 10,001 do not, 998 letters pass and
    // 999 do not. Unknown differs from Refused in its effect: setPrefs drops an unknown key but
    // rejects the call for a refused value.
    const struct {
        const char* key;
        json::Value value;
        PrefCheck check;
    } cases[] = {
        {"conversations", json::Value(true), PrefCheck::Accepted},
        {"conversations", json::Value("true"), PrefCheck::Refused},
        {"unreadCount", json::Value("messages"), PrefCheck::Accepted},
        {"unreadCount", json::Value("Messages"), PrefCheck::Refused},
        {"mutedThreads", strings(10000, "t"), PrefCheck::Accepted},
        {"mutedThreads", strings(10001, "t"), PrefCheck::Refused},
        {"mutedThreads", strings(1, std::string(998, 'a')), PrefCheck::Accepted},
        {"mutedThreads", strings(1, std::string(999, 'a')), PrefCheck::Refused},
        {"mutedThreads", strings(1, astral), PrefCheck::Accepted},
        {"mutedThreads", json::Value(json::Array{}), PrefCheck::Accepted},
        {"mutedSince", json::Value(json::Object{{"a", 1.5}, {"b", -3}}), PrefCheck::Accepted},
        {"mutedSince", json::Value(json::Object{{"a", "1"}}), PrefCheck::Refused},
        {"mutedSince", json::Value(json::Object{{"a", nullptr}}), PrefCheck::Refused},
        {"blockedSenders", json::Value(json::Array{}), PrefCheck::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_check_pref(c.key, c.value), c.check) << c.key;
}

// Two merges that both read the stored object before either writes it would lose one key. The test
// runs two at once and expects both keys, plus the one that was there before.
TEST(BridgePrefs, ConcurrentMergesKeepBothKeys) {
    BridgeHarness h;
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs", R"({"other":1})").ok());
    // Starts the merge without waiting for it; the reply lands in slot when the body finishes. The
    // slot must stay alive until then.
    auto start = [&](std::string params, std::optional<BridgeReply>& slot) {
        auto p = json::parse(params);
        MethodCall c{h.env, *p, &h.cache, {}};
        h.loop.start(bridge_set_prefs(std::move(c)), slot);
    };
    // Repeated because the two calls may interleave differently from one round to the next.
    for (int round = 0; round < 20; ++round) {
        std::optional<BridgeReply> a, b;
        start(R"({"prefs":{"showReceipts":true}})", a);
        start(R"({"prefs":{"mutedArchive":true}})", b);
        // Turns the loop until both replies are in, so the stored value is read only after both
        // merges ended.
        ASSERT_TRUE(h.loop.turn_until([&] { return a && b; }));
        EXPECT_EQ(h.stored_prefs(), R"({"mutedArchive":true,"other":1,"showReceipts":true})");
        // Takes the two keys out again; otherwise a later round would find them already stored and
        // could not notice a lost write.
        ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs", R"({"other":1})").ok());
    }
}

TEST(BridgePrefs, UnreadableStoreFailsAndChangesNothing) {
    BridgeHarness h;
    // A value that is no text: the read fails instead of finding nothing.
    h.sql("INSERT OR REPLACE INTO vltr_settings(key, value) VALUES ('prefs', X'00C0FF')");
    // Treating the failed read as an empty object would write a fresh one over the stored value
    // and lose it, so the merge has to fail instead.
    const std::string answer = h.call("setPrefs", R"({"prefs":{"showReceipts":true}})");
    EXPECT_TRUE(answer.starts_with("failed: ")) << answer;
    // Reads the column past the settings functions, which fail on a blob; hex() turns the bytes
    // into text that can be compared.
    auto left = h.db->with_connection([](storage::Connection& c) {
        return c.query_opt("SELECT hex(value) FROM vltr_settings WHERE key = 'prefs'", {},
                           [](const storage::Row& r) { return r.text(0); });
    });
    ASSERT_TRUE(left.ok());
    // The first star opens the query result, the second the optional row.
    EXPECT_EQ(**left, "00C0FF");
    // Blocking a sender merges into the same setting and must stop for the same reason.
    EXPECT_TRUE(h.call("block", R"({"entries":["a@b.c"]})").starts_with("failed: "));
    EXPECT_TRUE(h.events.empty());
    // Reading is more lenient than writing: it shows no prefs instead of an error, since it
    // overwrites nothing.
    EXPECT_EQ(h.call("prefs", "{}"), "{}");
}

TEST(BridgeBlock, AddsSendersAndAnswersTheWholeList) {
    BridgeHarness h;
    ASSERT_TRUE(storage::db_set_setting(*h.db, "prefs", R"({"blockedSenders":["old@x.y"],"showReceipts":true})").ok());
    EXPECT_EQ(h.call("block", R"({"entries":[5,"New@X.y"]})"), R"({"blocked":2,"moved":0,"ok":true})");
    // The address is already listed, so the count stays at 2 and no duplicate is stored.
    EXPECT_EQ(h.call("block", R"({"entries":["new@x.y"]})"), R"({"blocked":2,"moved":0,"ok":true})");
    // The list comes out sorted, with the new address ahead of the older one, and the unrelated
    // preference is kept.
    EXPECT_EQ(h.stored_prefs(), R"({"blockedSenders":["new@x.y","old@x.y"],"showReceipts":true})");
    // The second call added nothing new, yet it announces a change and wakes the sync like the
    // first. ASSERT also guards the index below.
    ASSERT_EQ(h.events.size(), 2u);
    // The whole payload is compared as text, so its members, their order and their defaults are
    // fixed; prefsChanged is the only flag set.
    EXPECT_EQ(h.events[0],
              R"(sync:changed {"pushed":0,"pulled":0,"accountsChanged":[],"accountsDeleted":[],"signaturesChanged":false,"prefsChanged":true,"modelChanged":false,"undecryptable":0})");
    EXPECT_EQ(h.wakes, 2);
}

}  // namespace
}  // namespace velta::commands::bridge_methods
