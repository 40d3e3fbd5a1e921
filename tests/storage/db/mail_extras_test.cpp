// Mail extras: examined mails, reactions, invitations and the answers to them.
#include <gtest/gtest.h>

#include "json/convert.h"
#include "storage/db/mail_extras.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Extras = FeatureTables;

// Equal arguments give equal invitations, so a test can compare a stored invitation with a fresh
// invite() call. The attendees come as JSON text; if it does not parse, the EXPECT marks the test
// as failed and the list stays empty, but the invitation is still returned.
CalendarInvite invite(std::string method, std::string uid, std::uint32_t seq, std::string attendees = "[]",
                      std::optional<std::string> recurrence = std::nullopt,
                      std::optional<std::string> comment = std::nullopt) {
    CalendarInvite c;
    c.method = std::move(method);
    c.uid = std::move(uid);
    c.sequence = seq;
    c.summary = "Meeting";
    c.recurrence_id = std::move(recurrence);
    c.comment = std::move(comment);
    auto people = json::from_text<std::vector<CalPerson>>(attendees);
    EXPECT_TRUE(people.ok()) << attendees;
    if (people.ok()) c.attendees = std::move(*people);
    return c;
}

// Sets the UID and the Message-ID and leaves the rest at its defaults, so two details compare as
// different only in what a test adds. The id is kept as given, brackets and blanks included, which
// lets the tests check how storage normalises it.
EmailDetail detail(std::uint32_t uid, std::optional<std::string> message_id) {
    EmailDetail d;
    d.uid = uid;
    d.message_id = std::move(message_id);
    return d;
}

// Either the name or the MIME type is enough, and case does not matter: "INVITE.ICS" passes under
// a generic type, and "Text/Calendar" passes with an empty name. The extension has to end the
// name, so "x.ics.txt" is refused.
TEST(ExtrasText, CalendarAttachments) {
    struct Case { const char* name; const char* mime; bool cal; };
    for (Case k : {Case{"INVITE.ICS", "application/octet-stream", true}, Case{"", "Text/Calendar", true},
                   Case{"x.ics.txt", "text/plain", false}, Case{"a", "application/ics", true}})
        EXPECT_EQ(is_calendar_attachment(k.name, k.mime), k.cal) << k.name;
}

// Follows one UID through its life: the guard asks for an examination, the save answers it, and
// later reads take the stored result. A row belongs to the UID together with the Message-ID,
// because a UID alone can come to name another mail.
TEST_F(Extras, GuardSaveAndApply) {
    EmailDetail m = detail(5, " <m@x> ");
    m.attachments = {{"invite.ics", "application/octet-stream"}};
    // No row exists for UID 5 yet and the mail has an .ics attachment, so there is something to
    // examine. With the attachment removed the same unseen mail gives false.
    EXPECT_TRUE(*db_mail_extras_for_email(*db, "a1", "INBOX", m));
    EmailDetail plain = m;
    plain.attachments.clear();
    EXPECT_FALSE(*db_mail_extras_for_email(*db, "a1", "INBOX", plain));

    m.calendar = invite("REQUEST", "ev1", 1, R"([{"email":"a@x","partstat":"NEEDS-ACTION"}])");
    ASSERT_TRUE(db_save_mail_extras(*db, "a1", "INBOX", m).ok());
    // The id is stored trimmed and without brackets: " <m@x> " becomes "m@x". The kind of a
    // REQUEST is an empty text and not NULL; in SQL a NULL part would turn the whole joined string
    // into NULL.
    EXPECT_EQ(text("SELECT message_id || '|' || method || '|' || event_uid || '|' || kind FROM mail_extras"),
              "m@x|REQUEST|ev1|");
    // The attachment is still there, but the row for this UID and Message-ID now exists, so the
    // mail is not examined a second time.
    EXPECT_FALSE(*db_mail_extras_for_email(*db, "a1", "INBOX", m));
    // The stored extras replace what the detail carried.
    EmailDetail read = detail(5, "<m@x>");
    // The saved mail had no reaction, so this one must be gone after applying, while the missing
    // calendar is filled in from the row.
    read.reaction = MailReaction{{"x"}, std::nullopt};
    auto applied = db_apply_mail_extras(*db, "a1", "INBOX", read);
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->calendar, m.calendar);
    EXPECT_EQ(applied->reaction, std::nullopt);
    // Brackets are ignored when the ids are compared, but the detail gets its own Message-ID back
    // unchanged.
    EXPECT_EQ(applied->message_id, "<m@x>");
    // The UID now names another mail: the stored row does not apply, the detail stays as it came.
    for (const auto& id : {std::optional<std::string>("other@x"), std::optional<std::string>()}) {
        // A detail without a Message-ID does not match either, since the stored row does have one
        // and nothing proves that both are the same mail.
        EmailDetail d = detail(5, id);
        d.reaction = MailReaction{{"x"}, std::nullopt};
        EXPECT_EQ(*db_apply_mail_extras(*db, "a1", "INBOX", d), d);
    }
    EmailDetail other = m;
    // The same UID with a different Message-ID counts as unexamined, so the guard opens again
    // despite the existing row.
    other.message_id = "other@x";
    EXPECT_TRUE(*db_mail_extras_for_email(*db, "a1", "INBOX", other));

    // Examined-only rows never change an existing row, and match mails without a Message-ID.
    ASSERT_TRUE(db_mark_mail_examined(*db, "a1", "INBOX", 5).ok());
    EXPECT_EQ(text("SELECT method FROM mail_extras WHERE uid = 5"), "REQUEST");
    ASSERT_TRUE(db_mark_mail_examined(*db, "a1", "INBOX", 6).ok());
    // The row for UID 6 was made by the marking alone and holds no id and no extras. It still
    // applies, so the stale invitation is cleared, both for a detail without an id and for one
    // that has "m@x".
    EmailDetail stale = detail(6, std::nullopt);
    stale.calendar = invite("REQUEST", "old", 1);
    EXPECT_EQ(db_apply_mail_extras(*db, "a1", "INBOX", stale)->calendar, std::nullopt);
    EXPECT_EQ(db_apply_mail_extras(*db, "a1", "INBOX", detail(6, "m@x"))->calendar, std::nullopt);

    // A stored reaction comes back with its target; an unreadable invitation reads as none.
    sql("UPDATE mail_extras SET calendar = 'bad', reaction = '[\"👍\"]', target_id = 't@x' WHERE uid = 5");
    // The row is altered by SQL to hold a calendar text that is no JSON. The call must still
    // succeed and return the reaction: one unreadable column does not cost the others.
    applied = db_apply_mail_extras(*db, "a1", "INBOX", detail(5, "m@x"));
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ(applied->calendar, std::nullopt);
    EXPECT_EQ(applied->reaction, (MailReaction{{"👍"}, "t@x"}));
}

// Saving extras settles two kinds, the one in mail_extras and the one in the cached mail. A reply
// that carries a comment has something to read, so it is treated as ordinary mail; a reaction
// takes precedence over a reply. A cached "reaction" that the examination does not confirm is
// cleared, while "receipt" is not this function's to change and stays.
TEST_F(Extras, KindsOfSavedMail) {
    struct Case { const char* name; bool reaction; std::optional<CalendarInvite> cal; const char* cache_kind;
                  const char* want_kind; const char* want_cache_kind; };
    const Case cases[] = {
        {"reply with comment", false, invite("REPLY", "e", 0, "[]", std::nullopt, "late"), "calendar-reply", "", "NULL"},
        {"reply", false, invite("REPLY", "e", 0), "calendar-reply", "calendar-reply", "calendar-reply"},
        {"reaction and reply", true, invite("REPLY", "e", 0), "reaction", "reaction", "reaction"},
        {"ordinary", false, std::nullopt, "reaction", "", "NULL"},
        {"ordinary receipt", false, std::nullopt, "receipt", "", "receipt"},
    };
    std::int64_t uid = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own UID, 101 to 105, so no case sees the rows of an earlier one.
        ++uid;
        put_mail(*db, mail([&](CachedMail& m) { m.uid = uid; m.kind = k.cache_kind; }));
        EmailDetail m = detail(static_cast<std::uint32_t>(uid), std::nullopt);
        m.calendar = k.cal;
        if (k.reaction) m.reaction = MailReaction{{"👍"}, "<t@x>"};
        ASSERT_TRUE(db_save_mail_extras(*db, "a1", "INBOX", m).ok());
        EXPECT_EQ(text("SELECT kind FROM mail_extras WHERE uid = " + std::to_string(uid)), k.want_kind);
        EXPECT_EQ(text("SELECT kind FROM emails_cache WHERE uid = " + std::to_string(uid)), k.want_cache_kind);
    }
}

// The list holds one entry per sender and target, the newest, with senders compared without regard
// to case. An empty emoji list that is newer takes the sender's earlier reaction back. Of the
// seven mails and two own reactions, two entries remain for t@x.
TEST_F(Extras, Reactions) {
    // Writes the extras row directly, so the emoji column can also hold an empty list or text that
    // is no JSON. The values are placed between single quotes in the SQL and must not contain one
    // themselves.
    auto react = [&](std::int64_t uid, const char* from, std::int64_t at, const char* emoji, const char* target = "t@x") {
        put_mail(*db, mail([&](CachedMail& m) { m.uid = uid; m.from_addr = from ? std::optional<std::string>(from) : std::nullopt; m.received_at = at; }));
        sql("INSERT INTO mail_extras (account_id, folder, uid, reaction, target_id, kind) VALUES ('a1', 'INBOX', " +
            std::to_string(uid) + ", '" + emoji + "', '" + target + "', 'reaction')");
    };
    react(1, "Bob@x", 10, R"(["👍"])");
    react(2, "bob@X", 20, R"(["🎉"])");      // newer from the same sender
    react(3, "carol@x", 15, R"(["❤"])");
    react(4, "carol@x", 30, "[]");            // withdraws carol's
    react(5, nullptr, 40, R"(["x"])");        // no sender: not listed
    react(6, "dan@x", 5, "not json");         // unreadable: empty list, and it withdraws nothing earlier
    // Aimed at another mail, so a query for t@x must leave it out.
    react(7, "erin@x", 5, R"(["☀"])", "other@x");
    // "<t@x>" here and "t@x" in the next call are the same target, so the second call overwrites
    // the first and one own reaction is left, at time 25.
    ASSERT_TRUE(db_save_sent_reaction(*db, "a1", "<t@x>", {"🙂"}, 12).ok());
    ASSERT_TRUE(db_save_sent_reaction(*db, "a1", "t@x", {"😀"}, 25).ok());  // replaces

    EXPECT_TRUE(db_list_reactions(*db, "a1", "me@x", {}) ->empty());
    // An id that is empty once blanks and brackets are removed counts as no target, just like the
    // empty list before it.
    EXPECT_TRUE(db_list_reactions(*db, "a1", "me@x", {" <> "})->empty());
    auto list = *db_list_reactions(*db, "a1", "me@x", {"<t@x>"});
    ASSERT_EQ(list.size(), 2u);
    // The entry shows the address as the newest mail spells it: "bob@X" from UID 2, not "Bob@x"
    // from UID 1. The own reaction gets the address passed to the call.
    EXPECT_EQ(list[0], (ReactionEntry{"t@x", {"🎉"}, "bob@X", std::nullopt, 20}));
    EXPECT_EQ(list[1], (ReactionEntry{"t@x", {"😀"}, "me@x", std::nullopt, 25}));
    EXPECT_EQ(json::to_text(list[1]), R"({"target":"t@x","emoji":["😀"],"fromAddr":"me@x","fromName":null,"at":25})");
}

// All 40 mails are of kind "reaction" and arrive in UID order. Odd UIDs answer t1@x or t3@x by
// their remainder modulo 4; even ones answer nothing.
TEST_F(Extras, UnexaminedMail) {
    for (int i = 1; i <= 40; ++i)
        put_mail(*db, mail([&](CachedMail& m) {
            m.uid = i;
            m.kind = "reaction";
            m.received_at = i;
            if (i % 2) m.in_reply_to = "<t" + std::to_string(i % 4) + "@x>";
        }));
    sql("INSERT INTO mail_extras (account_id, folder, uid) VALUES ('a1', 'INBOX', 40)");
    auto all = *db_list_unexamined_by_kind(*db, "a1", "reaction", std::nullopt, 30);
    // 39 mails are unexamined, and the limit cuts them to the newest thirty, UIDs 39 down to 10.
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front().second, 39u);  // 40 is examined; newest first
    auto filtered = *db_list_unexamined_by_kind(*db, "a1", "reaction", std::vector<std::string>{"t1@x"}, 30);
    // The limit has to count mails after the target filter. Among the thirty newest, UIDs 10 to
    // 39, just seven answer t1@x (13, 17, ..., 37); filtering after the cut would lose UIDs 1, 5
    // and 9. The filter id has no brackets although the cached header does.
    ASSERT_EQ(filtered.size(), 10u);  // uids 1, 5, ..., 37
    EXPECT_EQ(filtered.front().second, 37u);
}

// A reply mail may list several attendees, but it speaks for the one who sent it. The newest
// answer of each attendee is kept, and the cached mail supplies both the sender and the time.
TEST_F(Extras, CalendarRepliesAnswerForTheirSenderOnly) {
    const std::string both = R"([{"email":"Bob@x","name":"Bob","partstat":"ACCEPTED"},{"email":"carol@x","partstat":"DECLINED"}])";
    // With cached set to false no cache row is written, so from and at go unused and storage has
    // to cope without a sender. A failed ASSERT inside leaves this lambda but not the test.
    auto reply = [&](std::int64_t uid, std::optional<std::string> from, std::int64_t at, const std::string& attendees,
                     bool cached = true) {
        if (cached) put_mail(*db, mail([&](CachedMail& m) { m.uid = uid; m.from_addr = from; m.received_at = at; }));
        EmailDetail m = detail(static_cast<std::uint32_t>(uid), std::nullopt);
        m.calendar = invite("REPLY", "ev", 0, attendees);
        ASSERT_TRUE(db_save_mail_extras(*db, "a1", "INBOX", m).ok());
    };
    // Bob's reply also claims an answer for carol: only Bob's counts.
    reply(1, "Bob <BOB@x>", 100, both);
    auto list = *db_list_calendar_replies(*db, "a1", "ev");
    // The sender "Bob <BOB@x>" is matched by its bare address and without regard to case. Spelling
    // and name come from the attendee entry, the time from the mail's received_at.
    EXPECT_EQ(list, (std::vector<AttendeeReply>{{"Bob@x", "Bob", "ACCEPTED", 100}}));
    // Carol's own, later reply; then Bob changes his mind.
    reply(2, "carol@x", 200, R"([{"email":"carol@x","partstat":"TENTATIVE"}])");
    reply(3, "bob@x", 300, R"([{"email":"bob@x","partstat":"DECLINED"}])");
    // A reply no longer cached: its sender is unknown; one answer is taken (time 0), several are not.
    reply(4, std::nullopt, 0, R"([{"email":"dan@x","partstat":"ACCEPTED"}])", false);
    reply(5, std::nullopt, 0, R"([{"email":"erin@x","partstat":"ACCEPTED"},{"email":"fay@x","partstat":"ACCEPTED"}])", false);
    // An invitation that cannot be read is passed over and does not make the whole listing fail.
    sql("INSERT INTO mail_extras (account_id, folder, uid, calendar, method, event_uid) VALUES ('a1', 'INBOX', 9, 'bad', 'REPLY', 'ev')");
    list = *db_list_calendar_replies(*db, "a1", "ev");
    // The answers come in order of time: 0, 200, 300. Bob's later reply replaces the earlier one
    // completely, so the name "Bob" is gone too, because the new entry has none. Erin and fay are
    // missing, since nothing tells which of them sent UID 5.
    EXPECT_EQ(list, (std::vector<AttendeeReply>{{"dan@x", std::nullopt, "ACCEPTED", 0},
                                                {"carol@x", std::nullopt, "TENTATIVE", 200},
                                                {"bob@x", std::nullopt, "DECLINED", 300}}));

    ASSERT_TRUE(db_save_calendar_answer(*db, "a1", "ev", "ACCEPTED", 1).ok());
    ASSERT_TRUE(db_save_calendar_answer(*db, "a1", "ev", "DECLINED", 2).ok());
    // The second saved answer overwrites the first for the same event. An event without an answer
    // is a successful result with no value, not an error.
    EXPECT_EQ(*db_get_calendar_answer(*db, "a1", "ev"), "DECLINED");
    EXPECT_EQ(*db_get_calendar_answer(*db, "a1", "none"), std::nullopt);
}

TEST_F(Extras, PreviousVersionsAndCandidates) {
    std::uint32_t uid = 0;
    // Each request becomes a mail of its own, with UIDs 1 to 4 and ids r1@x to r4@x. The candidate
    // check at the end of the test relies on these rows.
    auto request = [&](CalendarInvite inv) {
        ++uid;
        EmailDetail m = detail(uid, "r" + std::to_string(uid) + "@x");
        m.calendar = std::move(inv);
        ASSERT_TRUE(db_save_mail_extras(*db, "a1", "INBOX", m).ok());
    };
    request(invite("REQUEST", "ev", 1));
    request(invite("REQUEST", "ev", 2));
    request(invite("REQUEST", "ev", 3));
    request(invite("REQUEST", "ev", 2, "[]", "20240101"));
    // Looks for the highest stored sequence below the given one. From 1, 2 and 3 a request with
    // sequence 3 gets 2; the other row with sequence 2 belongs to a single occurrence and does not
    // count for the series.
    auto previous = *db_get_calendar_request(*db, "a1", invite("REQUEST", "ev", 3));
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, invite("REQUEST", "ev", 2));  // the whole invitation reads back
    EXPECT_EQ(*db_get_calendar_request(*db, "a1", invite("REQUEST", "ev", 0)), std::nullopt);
    // The sequence must be strictly lower: the stored request with sequence 1 is no earlier
    // version of another with sequence 1.
    EXPECT_EQ(*db_get_calendar_request(*db, "a1", invite("REQUEST", "ev", 1)), std::nullopt);
    // For an occurrence the search stays within the same recurrence id. Sequence 5 finds the
    // 20240101 row with sequence 2, although the series has a higher one, 3.
    auto rec = *db_get_calendar_request(*db, "a1", invite("REQUEST", "ev", 5, "[]", "20240101"));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->recurrence_id, "20240101");

    const char* ics = R"([{"name":"a.ics","mime":"application/octet-stream"}])";
    // Has a calendar file and a cached body, but its id matches the stored row of UID 1 once the
    // brackets are removed, so it is already examined.
    put_mail(*db, mail([&](CachedMail& m) { m.uid = 1; m.message_id = "<r1@x>"; m.attachments_json = ics; m.body_cached_at = 1; }));
    put_mail(*db, mail([&](CachedMail& m) { m.uid = 50; m.attachments_json = ics; m.body_cached_at = 1; }));
    put_mail(*db, mail([&](CachedMail& m) { m.uid = 51; m.attachments_json = ics; }));  // body not cached
    // "physics.pdf" contains the letters "ics" without being a calendar file, so a plain text
    // search in the attachment JSON is not enough to pick candidates.
    put_mail(*db, mail([&](CachedMail& m) { m.uid = 52; m.attachments_json = R"([{"name":"physics.pdf","mime":"application/pdf"}])"; m.body_cached_at = 1; }));
    put_mail(*db, mail([&](CachedMail& m) { m.uid = 2; m.message_id = "changed@x"; m.attachments_json = ics; m.body_cached_at = 1; }));
    // UID 50 has no extras row. UID 2 has one, but it was saved for r2@x and the cached mail is
    // now changed@x, so it has to be examined again.
    EXPECT_EQ(*db_calendar_candidates(*db, "a1", "INBOX"), (std::set<std::uint32_t>{2, 50}));
}

}  // namespace
}  // namespace velta::storage
