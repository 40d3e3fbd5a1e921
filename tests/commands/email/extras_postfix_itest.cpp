// Reactions and invitation answers end to end: sent through the private
// Postfix into the other user's Dovecot INBOX, read back over IMAP by that
// user's own account, with the copy filed in the sender's Sent folder.
#include <gtest/gtest.h>

#include "commands/conversation_extras.h"
#include "commands/email_fetch_commands.h"
#include "mail/calendar/message_invites.h"
#include "mail/mime/parsed_message.h"
#include "mail/outgoing/reactions_mail.h"
#include "mail/smtp/tls_wire.h"
#include "mail_harness.h"
#include "storage/db/mail_extras.h"
#include "support/dovecot_fixture.h"
#include "support/name_lookups.h"
#include "support/postfix_fixture.h"

namespace velta::commands {
namespace {

using namespace testing;
using test::DovecotUser;
using test::PostfixPeer;

// One user's client: its own database, its account on the shared mail store
// and its submissions through the private Postfix.
struct Client : MailHarness {
    // Drives reactions and calendar answers between two mail users over real SMTP and IMAP
    // servers. Each Client has its own database and account but shares one Postfix and the mail
    // store behind it, so what one client sends, another can find in its INBOX. The tests put a
    // source mail in place, run a command body on the client's loop, then check the command's
    // result, the delivered mail and the Sent folder. Mails the receiving side has to know about
    // are cached by hand before it is asked for reactions or replies.
    PostfixPeer& postfix = PostfixPeer::shared();
    DovecotUser user;

    // Members are initialised in the order they are declared, so postfix has to stay above user:
    // the initialiser of user already calls postfix.new_user.
    explicit Client(const std::string& prefix) : user(postfix.new_user(prefix)) {
        // IMAP and SMTP get separate trust anchors, since the mail store and Postfix each supply
        // their own CA certificate. Swapping the two would make both TLS handshakes fail.
        env.tls.anchors = *tls::TrustAnchors::from_pem(postfix.mailstore().ca_pem());
        tls::ConnectionContext smtp_ctx;
        smtp_ctx.anchors = *tls::TrustAnchors::from_pem(postfix.ca_pem());
        smtp_ctx.pins = std::make_shared<tls::MemoryPinStore>();
        smtp_ctx.lookup = test::answering_lookup("127.0.0.1");
        env.smtp = mail::SmtpEnvironment{loop.executor(), &system_clock(),
                                         std::make_shared<mail::TlsSmtpConnector>(smtp_ctx)};
        // The lambda is a coroutine, and its captured password lives in the closure, not in the
        // coroutine frame. The closure kept in env.credentials therefore has to outlive every task
        // it starts.
        env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> {
            co_return LoginSecret::password(pw);
        };
        // Starts from the harness account, which already carries the id "acc" used in all command
        // calls, and adds the submission side. The row has to be stored before a command runs,
        // because commands are given the id and not the account.
        Account a = account(postfix.mailstore().imaps_port());
        a.email = user.name;
        a.display_name = "User " + prefix;
        a.smtp_host = PostfixPeer::host();
        a.smtp_port = postfix.submission_port();
        a.smtp_security = Security::Starttls;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
    }
    // Puts a mail straight into the store without sending it, and returns its UID. The server
    // hands out rising UIDs, so the last one found belongs to the new mail as long as nothing else
    // arrives in that folder in between; 0 means the search found nothing.
    std::uint32_t save(const std::string& raw, const std::string& folder = "INBOX") {
        postfix.mailstore().save(user, folder, raw);
        const auto uids = postfix.mailstore().search_uids(user, folder);
        return uids.empty() ? 0 : uids.back();
    }
    // A delivered mail cached from its headers only, as the folder scan leaves it.
    void cache_header_only(std::uint32_t uid, const std::string& from, const std::string& message_id,
                           const std::string& in_reply_to, const std::string& kind) {
        EmailSummary s;
        s.uid = uid;
        s.folder = "INBOX";
        s.message_id = message_id;
        s.from_addr = from;
        s.in_reply_to = in_reply_to;
        s.kind = kind;
        // Derives the time from the UID so that a later mail is also a newer one: UID 3 gets
        // 1700000003, one second after UID 2. The check for the newest reaction depends on this
        // order.
        s.received_at = 1700000000 + uid;
        // ASSERT_TRUE returns from this helper alone, not from the calling test, and requires the
        // helper to return void.
        ASSERT_TRUE(storage::db_upsert_email_summary(*db, "acc", "INBOX", s).ok());
    }
    // Waits until the INBOX holds count mails and returns the source of the last one. The count
    // covers the whole INBOX, not just new mail, so callers pass the running total. A wrong total
    // is reported with the Postfix log and gives an empty string, which the parse checks after it
    // then reject.
    std::string delivered_raw(std::size_t count) {
        auto uids = postfix.wait_for_messages(user, count);
        EXPECT_EQ(uids.size(), count) << postfix.maillog();
        return uids.size() == count ? postfix.fetch_raw(user, uids.back()) : std::string();
    }
    std::uint32_t last_uid() {
        const auto uids = postfix.mailstore().search_uids(user, "INBOX");
        return uids.empty() ? 0 : uids.back();
    }
};

// One header's value as delivered (the store may hand back LF line ends).
std::string header(std::string raw, const std::string& name) {
    std::erase(raw, '\r');
    // The added line feed lets a header on the very first line match too. It also shifts positions
    // by one, so the match position in the longer string equals the position of the name in raw.
    // For "Subject: Hi" at the top, the match is at 0 and the value starts at 0 + 7 + 2 = 9.
    const auto at = ("\n" + raw).find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    // Ends at the first line feed, so a folded header yields its first line only. Without a line
    // feed the count becomes huge and substr stops at the end of the text.
    return raw.substr(start, raw.find('\n', start) - start);
}

// Sends three reactions to one mail from the reactor's side, then reads them as the author. The
// author's half depends on the first half having delivered exactly three mails.
TEST(ExtrasThroughPostfix, ReactionReachesTheAuthorWhoListsIt) {
    Client author("author"), reactor("reactor");
    const std::string original = "From: Author <" + author.user.name + ">\r\nTo: " + reactor.user.name +
                                 "\r\nSubject: Lunch?\r\nMessage-ID: <lunch@test>\r\n\r\nShall we?\r\n> old quote\r\n";
    const auto uid = reactor.save(original);

    // The blanks around the emoji are deliberate: the result below has to hold the bare emoji.
    auto first = reactor.run(send_reaction_body(reactor.env, "acc", "INBOX", uid, " \xF0\x9F\x91\x8D "));
    ASSERT_TRUE(first.ok()) << first.error().text() << "\n" << reactor.postfix.maillog();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].emoji, std::vector<std::string>{"\xF0\x9F\x91\x8D"});
    EXPECT_EQ((*first)[0].from_addr, reactor.user.name);
    // Again the same emoji, then a flag: the whole set travels each time, each emoji once.
    ASSERT_TRUE(reactor.run(send_reaction_body(reactor.env, "acc", "INBOX", uid, "\xF0\x9F\x91\x8D")).ok());
    // The flag is written as two four-byte characters that display as one symbol. It has to stay a
    // single entry in the set and not be split into two.
    auto third = reactor.run(send_reaction_body(reactor.env, "acc", "INBOX", uid, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"));
    ASSERT_TRUE(third.ok()) << third.error().text();
    const std::vector<std::string> both = {"\xF0\x9F\x91\x8D", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"};
    EXPECT_EQ(third->at(0).emoji, both);

    // Three successful sends mean three mails, even though the second one changed nothing in the
    // set. The last mail has to carry both emoji by itself.
    const std::string raw = author.delivered_raw(3);
    EXPECT_EQ(header(raw, "In-Reply-To"), "<lunch@test>");
    EXPECT_EQ(header(raw, "Subject"), "Re: Lunch?");
    auto parsed = mail::parse_message(raw);
    ASSERT_TRUE(parsed);
    auto reaction = mail::reaction_emoji_from_body(*parsed);
    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->emoji, both);
    // Each send also files its own copy, so Sent grows in step with the deliveries.
    EXPECT_EQ(reactor.postfix.mailstore().search_uids(reactor.user, "Sent").size(), 3u);

    // The author's client caches the reaction mails from their headers, then asks.
    for (auto u : author.postfix.mailstore().search_uids(author.user, "INBOX"))
        author.cache_header_only(u, reactor.user.name, "<r" + std::to_string(u) + "@test>", "<lunch@test>", "reaction");
    // The id is passed without angle brackets while the cached rows hold "<lunch@test>", so the
    // lookup has to treat both forms as equal. The cached rows carry no emoji, which means the
    // command has to get them from the mails themselves.
    auto listed = author.run(message_reactions_body(author.env, "acc", {"lunch@test"}));
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u) << "one entry per sender, the newest";
    EXPECT_EQ(listed->at(0).emoji, both);
    EXPECT_EQ(listed->at(0).from_addr, reactor.user.name);
    EXPECT_EQ(author.postfix.mailstore().search_uids(author.user, "INBOX", "unseen").size(), 3u)
        << "reading the extras leaves them unread on the server";

    // Refusals are of the invalid kind; nothing is sent.
    auto bad = reactor.run(send_reaction_body(reactor.env, "acc", "INBOX", uid, "hello"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid: invalid reaction");
    // Saved directly into the store, so no mail server on the way can add the missing Message-ID.
    // The reaction would have nothing to refer to in In-Reply-To.
    const auto no_id = reactor.save("From: " + author.user.name + "\r\nSubject: x\r\n\r\nno id\r\n");
    auto refused = reactor.run(send_reaction_body(reactor.env, "acc", "INBOX", no_id, "\xE2\x9D\xA4"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid: message without an ID: cannot react");
    // Still the three copies from before: neither refusal left anything in Sent.
    EXPECT_EQ(reactor.postfix.mailstore().search_uids(reactor.user, "Sent").size(), 3u);
}

// Builds one version of the same meeting as a complete mail with a text part and a calendar part.
// The UID is fixed, so calls with different sequence numbers count as updates of one event.
std::string invitation(const std::string& organizer, const std::string& attendee, int sequence,
                       const std::string& message_id, const std::string& method = "REQUEST") {
    // The sequence number is also the last digit of the day: 1 gives DTSTART 20261221T100000Z. It
    // has to stay between 0 and 9, as 10 would add a digit and break the date.
    const std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\nMETHOD:" + method +
                            "\r\nBEGIN:VEVENT\r\nUID:meet-1@test\r\nSEQUENCE:" + std::to_string(sequence) +
                            "\r\nDTSTAMP:20261201T090000Z\r\nDTSTART:2026122" + std::to_string(sequence) +
                            "T100000Z\r\nDTEND:2026122" + std::to_string(sequence) +
                            "T110000Z\r\nSUMMARY:Planning\r\nORGANIZER;CN=Org:mailto:" + organizer +
                            "\r\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + attendee +
                            "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The method is written twice, in the Content-Type parameter here and in the METHOD line of
    // the calendar data, and both come from the same argument so that they agree.
    return "From: Org <" + organizer + ">\r\nTo: " + attendee + "\r\nSubject: Planning\r\nMessage-ID: " + message_id +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nPlease come.\r\n--b\r\nContent-Type: text/calendar; charset=utf-8; method=" +
           method + "\r\nContent-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n" + ics + "--b--\r\n";
}

// Goes through one meeting in order: two versions of the request and a cancellation arrive, the
// attendee answers version 1, and the organizer reads the answer. The refused answers come first,
// so the one reply expected later is from the accepted call.
TEST(ExtrasThroughPostfix, InvitationAnsweredAndListedOnBothSides) {
    Client organizer("org"), attendee("att");
    const auto v0 = attendee.save(invitation(organizer.user.name, attendee.user.name, 0, "<inv0@test>"));
    const auto v1 = attendee.save(invitation(organizer.user.name, attendee.user.name, 1, "<inv1@test>"));
    const auto cancel = attendee.save(invitation(organizer.user.name, attendee.user.name, 2, "<inv2@test>", "CANCEL"));
    Account account = *storage::db_get_account(*attendee.db, "acc").value();
    // Opens all three mails through the attendee's client before any answer. Version 0 has to be
    // known by then, since the status check further down expects it as the previous version.
    for (auto u : {v0, v1, cancel}) ASSERT_TRUE(attendee.run(fetch_email_message(attendee.env, account, "INBOX", u)).ok());

    // The answer itself is valid here, so the refusal can come only from the mail being a CANCEL
    // and not a REQUEST.
    auto not_invite = attendee.run(calendar_respond_body(attendee.env, "acc", "INBOX", cancel, "accepted"));
    ASSERT_FALSE(not_invite.ok());
    EXPECT_EQ(not_invite.error().text(), "invalid: this message is not an invitation");
    auto bad_answer = attendee.run(calendar_respond_body(attendee.env, "acc", "INBOX", v1, "maybe"));
    ASSERT_FALSE(bad_answer.ok());
    EXPECT_EQ(bad_answer.error().text(), "invalid: cannot reply: invalid organizer or answer");

    // Lower case and blanks are accepted on input; the mail sent and the stored answer both have
    // to read "ACCEPTED".
    auto sent = attendee.run(calendar_respond_body(attendee.env, "acc", "INBOX", v1, " accepted "));
    ASSERT_TRUE(sent.ok()) << sent.error().text() << "\n" << attendee.postfix.maillog();
    EXPECT_EQ(*sent, SentCopyOutcome::Saved);
    const std::string reply = organizer.delivered_raw(1);
    auto parsed_reply = mail::parse_message(reply);
    ASSERT_TRUE(parsed_reply);
    const auto answer = mail::calendar_invites_of_message(*parsed_reply);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->method, "REPLY");
    ASSERT_EQ(answer->attendees.size(), 1u);
    EXPECT_EQ(answer->attendees[0].partstat, std::optional<std::string>("ACCEPTED"));

    // Asking from the version 1 mail is what allows a comparison, and it has to find sequence 0 as
    // the version before it.
    auto mine = attendee.run(calendar_status_body(attendee.env, "acc", "meet-1@test", "INBOX", v1));
    ASSERT_TRUE(mine.ok()) << mine.error().text();
    EXPECT_EQ(mine->mine, std::optional<std::string>("ACCEPTED")) << "stored as sent, without the blanks";
    ASSERT_TRUE(mine->previous);
    EXPECT_EQ(mine->previous->sequence, 0u);
    // With no folder and UID there is no version to compare from, so previous stays empty while
    // the call still succeeds.
    auto without_message = attendee.run(calendar_status_body(attendee.env, "acc", "meet-1@test", std::nullopt, std::nullopt));
    ASSERT_TRUE(without_message.ok());
    EXPECT_FALSE(without_message->previous);

    // A third party's mail claiming the attendee declined is not taken as the attendee's answer.
    const std::string forged_ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REPLY\r\nBEGIN:VEVENT\r\nUID:meet-1@test\r\n"
                                   "SEQUENCE:1\r\nDTSTAMP:20261202T090000Z\r\nORGANIZER:mailto:" + organizer.user.name +
                                   "\r\nATTENDEE;PARTSTAT=DECLINED:mailto:" + attendee.user.name +
                                   "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The sender is mallory, but the ATTENDEE line inside the calendar data names the real
    // attendee. The two disagree, and that is the case under test.
    organizer.save("From: mallory@example.test\r\nTo: " + organizer.user.name +
                   "\r\nSubject: Declined\r\nMessage-ID: <forged@test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/calendar; method=REPLY; charset=utf-8\r\n\r\n" + forged_ics);
    const auto uids = organizer.postfix.mailstore().search_uids(organizer.user, "INBOX");
    // One mail is the genuine reply and the other the one just saved. Their order matters below,
    // where uids[0] is cached as the attendee's and uids[1] as the third party's.
    ASSERT_EQ(uids.size(), 2u);
    organizer.cache_header_only(uids[0], attendee.user.name, header(reply, "Message-ID"), "", "calendar-reply");
    // Having the higher UID, this row also gets the later time, so it would win over the genuine
    // reply if recency alone decided.
    organizer.cache_header_only(uids[1] , "mallory@example.test", "<forged@test>", "", "calendar-reply");
    auto status = organizer.run(calendar_status_body(organizer.env, "acc", "meet-1@test", std::nullopt, std::nullopt));
    ASSERT_TRUE(status.ok()) << status.error().text();
    ASSERT_EQ(status->replies.size(), 1u);
    EXPECT_EQ(status->replies[0].email, attendee.user.name);
    EXPECT_EQ(status->replies[0].partstat, "ACCEPTED");
    // The organizer's own database holds no answer of its own, even though it lists the
    // attendee's.
    EXPECT_FALSE(status->mine);
}

}  // namespace
}  // namespace velta::commands
