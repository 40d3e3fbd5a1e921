// The reader's extras in the real window against the real Dovecot and Postfix:
// an invitation answered from its card, a read receipt sent after its undo delay,
// a reaction, an attachment saved through the save dialog (answered by the fake
// file-chooser portal), enclosed messages, a digest, and a conversation
// of twenty read as bubbles with its fold, n and p, and the inline reply box.
// Olive, a second mailbox user, organizes, asks for the receipt and gets the
// reaction and the reply. The program runs in Paris time; the invitation is
// timed in New York. One window serves the group.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/file_dialog_portal.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "support/x_input.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace reader_extras_window_e2e {
namespace {

// Set while globals are initialized, before gtest calls SetUpTestSuite, which starts the fake
// portal on this bus's address.
auto* const kBus = corvane_test::window_bus();

// The window's password is stored under this name and the seeded account is built with it, so both
// must use the same constant.
constexpr const char* kAccount = "extras";
// Upper limit for the polls in olive_mail and click_then_call. It must stay well above the undo
// delay, since the receipt and the reply leave only after it.
constexpr auto kMailWait = std::chrono::seconds(45);
// Shared by the mails built with headers(), the photo mail and the enclosed levels. The
// conversation dates its own messages in November, so it sorts before all of these.
constexpr const char* kDate = "Tue, 15 Dec 2026 09:00:00 +0000";

// Base64 in MIME lines of at most 76 characters. The last line ends in CRLF too, so a caller can
// append "--boundary" straight after it. The 333 bytes of pdf_bytes() become 444 characters: five
// full lines and one of 64. Empty input gives an empty string.
std::string b64(const std::string& bytes) {
    const std::string flat =
        velta::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

// Leaves the header block open: the caller adds the blank line that ends it, which is why the
// bodies below start with "\r\n". Whatever is passed as `extra` has to end in CRLF itself, and
// `id` has to bring its angle brackets.
std::string headers(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& id, const std::string& extra = {}) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
           "\r\nDate: " + kDate + "\r\nMIME-Version: 1.0\r\n" + extra;
}

// A multipart/alternative request with a plain text twin. The method stands both in the
// Content-Type and inside the calendar, and the two have to agree.
std::string invitation(const std::string& olive, const std::string& me) {
    // 10:00 on 15 January falls under the STANDARD rule, five hours behind UTC, so the meeting
    // starts at 15:00 UTC and at 16:00 in Paris, one hour ahead of UTC. The first test expects
    // exactly those two clock times. The UID is what it later looks for in Olive's answer.
    const std::string ics =
        "BEGIN:VCALENDAR\r\nPRODID:-//Harbour//Board//EN\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
        "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:board-2027@test.local\r\nSEQUENCE:0\r\nDTSTAMP:20261201T120000Z\r\n"
        "DTSTART;TZID=America/New_York:20270115T100000\r\nDTEND;TZID=America/New_York:20270115T110000\r\n"
        "SUMMARY:Harbour board meeting\r\n"
        "ORGANIZER;CN=Olive Organizer:mailto:" + olive + "\r\n"
        "ATTENDEE;CN=Robin Reader;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + me + "\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return headers("Olive Organizer <" + olive + ">", me, "Harbour board meeting", "<board@test.local>",
                   "Content-Type: multipart/alternative; boundary=inv\r\n") +
           "\r\n--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited to the board meeting.\r\n"
           "--inv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" + ics + "--inv--\r\n";
}

// A small PDF with bytes of every value after it, so that a text-mode write shows.
std::string pdf_bytes() {
    // 77 bytes of PDF text and the 256 that follow make 333, the size the save test waits for.
    std::string out = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    // The run holds a zero byte, a line feed, a carriage return and everything above 127, so a
    // copy that stops at a zero or treats the bytes as text would also differ.
    for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
    return out;
}

// The outer multipart/mixed holds a multipart/related (the HTML and the logo it shows by its cid),
// then the PDF, then a calendar file. All three files have names, but the test expects a save
// button for the PDF alone: the logo belongs to the HTML, and the calendar stays out although it
// is marked as an attachment.
std::string survey(const std::string& me) {
    // The eight signature bytes of a PNG and 24 bytes of filler, no drawable picture. The test
    // looks at which files are listed, not at the image.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\x01');
    return headers("Pia Surveyor <pia@elsewhere.test>", me, "Survey report", "<survey@test.local>",
                   "Content-Type: multipart/mixed; boundary=mix\r\n") +
           "\r\n--mix\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n"
           "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>The survey is attached.</p><p><img src=\"cid:logo@test.local\" alt=\"logo\"></p>\r\n"
           "--rel\r\nContent-Type: image/png; name=logo.png\r\nContent-ID: <logo@test.local>\r\n"
           "Content-Disposition: inline; filename=logo.png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           b64(png) + "--rel--\r\n"
           "--mix\r\nContent-Type: application/pdf; name=report.pdf\r\n"
           "Content-Disposition: attachment; filename=report.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           b64(pdf_bytes()) +
           "--mix\r\nContent-Type: text/calendar; charset=utf-8; name=survey.ics\r\n"
           "Content-Disposition: attachment; filename=survey.ics\r\n\r\n"
           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\nBEGIN:VEVENT\r\nUID:survey@test.local\r\n"
           "DTSTAMP:20261201T120000Z\r\nDTSTART:20270120T090000Z\r\nSUMMARY:Survey walk\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n--mix--\r\n";
}

// Level `depth` of a chain of forwarded messages, each holding the next whole.
std::string enclosed(int depth, int deepest) {
    // Calls itself for the next level and puts the result in whole as a message/rfc822 part.
    // `depth` must start at or below `deepest`, or the recursion never reaches its end.
    const std::string n = std::to_string(depth);
    const std::string top = "From: Sender " + n + " <s" + n + "@elsewhere.test>\r\nTo: someone@elsewhere.test\r\n"
                            "Subject: Level " + n + "\r\nDate: " + kDate + "\r\nMIME-Version: 1.0\r\n";
    const std::string text = "Level " + n + " body.\r\n";
    // The innermost message is plain text with no parts, which ends the recursion.
    if (depth == deepest) return top + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    // Each level needs a boundary of its own, because the inner messages lie unencoded inside the
    // outer ones and a repeated boundary would close the wrong part. With `deepest` at 10 the
    // names run from lvl1 to lvl9. One level more would bring lvl10, which begins with lvl1.
    const std::string b = "lvl" + n;
    return top + "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "--" + b +
           "\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=level.eml\r\n\r\n" +
           enclosed(depth + 1, deepest) + "\r\n--" + b + "--\r\n";
}

// Ten levels lie inside this outer message, well past the three the reader is expected to unfold,
// so the test can see where it stops.
std::string nested(const std::string& me) {
    return headers("Max Forwarder <max@elsewhere.test>", me, "Nested forwards", "<nested@test.local>",
                   "Content-Type: multipart/mixed; boundary=top\r\n") +
           "\r\n--top\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe whole chain, as it came.\r\n"
           "--top\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=chain.eml\r\n\r\n" +
           enclosed(1, 10) + "\r\n--top--\r\n";
}

// Laid out as a plain text digest in the RFC 1153 manner: the topics, a rule of 70 hyphens, then
// entries with small headers of their own, each closed by a rule of 30. The rule lengths and the
// blank lines around them are what mark the entries, so keep them when editing the text.
std::string digest(const std::string& me) {
    const std::string body = "Send Harbour list submissions to harbour@elsewhere.test\n\nToday's Topics:\n\n"
                             "   1. Slipway closed (Nia)\n   2. Crane hire (Oto)\n\n" +
                             std::string(70, '-') +
                             "\n\nFrom: Nia <nia@elsewhere.test>\nDate: Mon, 14 Dec 2026 08:00:00 +0000\n"
                             "Subject: Slipway closed\nMessage-ID: <slipway@elsewhere.test>\n\n"
                             "The slipway is closed until Friday.\n\n" +
                             std::string(30, '-') +
                             "\n\nFrom: Oto <oto@elsewhere.test>\nDate: Mon, 14 Dec 2026 09:00:00 +0000\n"
                             "Subject: Crane hire\nMessage-ID: <crane@elsewhere.test>\n\n"
                             "Who has the number of the crane company?\n\n" +
                             std::string(30, '-') + "\n\nEnd of Harbour Digest, Vol 3, Issue 7\n" +
                             std::string(40, '*') + "\n";
    // The body above is written with bare line feeds and gets its CRLF here in one go. It must not
    // contain "\r\n" already, or the carriage return would be doubled.
    std::string crlf;
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return headers("harbour-request@elsewhere.test", me, "Harbour Digest, Vol 3, Issue 7", "<digest-7@test.local>",
                   "Content-Type: text/plain; charset=utf-8\r\n") +
           "\r\n" + crlf;
}

// The conversation: Olive writes, Robin answers in the 5th, 10th and 15th (kept in
// Sent too); all read but the third.
constexpr int kTide = 20;
// True for 5, 10 and 15. The last message is kept for Olive, so that the inline reply at the end
// of the conversation goes to her.
bool mine(int i) { return i % 5 == 0 && i != kTide; }
// The angle brackets are part of the result, as the headers need them; my_uid is given the id
// without them.
std::string tide_id(int i) { return "<tide-" + std::to_string(i) + "@test.local>"; }
// Message `i` answers the one before it and names all earlier ones. For i = 3, In-Reply-To is
// tide-2 and References lists tide-1 and tide-2; the first message has neither header. `i` is also
// the day in November, so it must stay between 1 and 30, and date order matches number order.
std::string tide(int i, const std::string& olive, const std::string& me) {
    std::string refs;
    // The ids go on one unfolded line. For message 20 that is 19 ids and 401 characters, within
    // the 998 that a mail line may have; a much longer conversation would need folding.
    for (int j = 1; j < i; ++j) refs += (refs.empty() ? "" : " ") + tide_id(j);
    char date[64];
    std::snprintf(date, sizeof date, "Date: %s, %d Nov 2026 10:00:00 +0000\r\n", "Sun", i);
    const std::string from = mine(i) ? "Robin Reader <" + me + ">" : "Olive Organizer <" + olive + ">";
    const std::string to = mine(i) ? olive : me;
    std::string out = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + (i == 1 ? "" : "Re: ") +
                      "Tide schedule\r\nMessage-ID: " + tide_id(i) + "\r\n" + std::string(date) +
                      "MIME-Version: 1.0\r\n";
    if (i > 1) out += "In-Reply-To: " + tide_id(i - 1) + "\r\nReferences: " + refs + "\r\n";
    return out + "Content-Type: text/plain; charset=utf-8\r\n\r\nTide note " + std::to_string(i) + ".\r\n";
}

// The base64 part that follows `marker` in a raw message, decoded (the store
// hands messages back with bare line feeds).
std::string decoded_after(std::string raw, const std::string& marker) {
    // With the carriage returns gone, one search for "\n\n" finds the end of the part's header
    // whichever line ending came back. `marker` has to stand in that header, and its first
    // occurrence counts.
    std::erase(raw, '\r');
    auto at = raw.find(marker);
    if (at == std::string::npos) return {};
    at = raw.find("\n\n", at);
    if (at == std::string::npos) return {};
    // The hyphen is not in the standard base64 alphabet, so a line starting with "--" can only be
    // the next boundary. Without one, the text runs to the end of the message.
    const auto end = raw.find("\n--", at + 2);
    std::string text = raw.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    std::erase(text, '\n');
    auto bytes = velta::base64_decode(text);
    // A missing marker, a missing blank line and bad base64 all give an empty string, so the
    // caller's search in the result fails and prints nothing.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Has no content: it gives this suite its own instantiation of WindowSuite, and static members of
// a class template exist once for each argument.
struct ExtrasTag {};

// The mailbox, the window and the portal are static and shared by the tests, so what one test does
// (flags set, mail sent, a conversation left open) is still there for the next. Each test
// therefore opens its mail by subject and does not rely on what is on screen.
class ReaderExtrasWindowE2e : public corvane_test::WindowSuite<ExtrasTag> {
protected:
    // Both point into the shared Postfix fixture, which hands out the Dovecot peer too. The suite
    // does not own them and must not delete them.
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    // Filled by new_user in SetUpTestSuite. The names serve as mail addresses as well as logins.
    static inline velta::test::DovecotUser me;
    static inline velta::test::DovecotUser olive;
    // Owned here, because it has to outlive the window; see TearDownTestSuite.
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;

    // The mail is stored first, then the portal is started, then the window, so the program finds
    // a complete mailbox and a portal that can answer it.
    static void SetUpTestSuite() {
        postfix = &velta::test::PostfixPeer::shared();
        dovecot = &postfix->mailstore();
        me = postfix->new_user("robin");
        olive = postfix->new_user("olive");
        const std::string olive_from = "Olive Organizer <" + olive.name + ">";
        dovecot->save(me, "INBOX", invitation(olive.name, me.name));
        // The receipt is to go to the address the mail came from. The first test depends on it: in
        // that case the prompt does not name a separate mailbox.
        dovecot->save(me, "INBOX",
                      headers(olive_from, me.name, "Signed lease", "<lease@test.local>",
                              "Disposition-Notification-To: " + olive_from +
                                  "\r\nContent-Type: text/plain; charset=utf-8\r\n") +
                          "\r\nThe lease is signed; please confirm you got it.\r\n");
        dovecot->save(me, "INBOX",
                      corvane_test::plain_mail(olive_from, me.name, "Boat photos", "<photos@test.local>", kDate,
                                               "The photos of the boat are in the shared album."));
        dovecot->save(me, "INBOX", survey(me.name));
        dovecot->save(me, "INBOX", nested(me.name));
        dovecot->save(me, "INBOX", digest(me.name));
        for (int i = 1; i <= kTide; ++i) {
            const std::string raw = tide(i, olive.name, me.name);
            std::vector<std::string> flags;
            // Leaves message 3 as the one unread message, which the conversation test expects to
            // find open and then sees marked \Seen.
            if (i != 3) flags.push_back("\\Seen");
            dovecot->save(me, "INBOX", raw, flags);
            // The copy in Sent has the same Message-ID as the one in the inbox. The conversation
            // must still count 20 messages and not 23.
            if (mine(i)) dovecot->save(me, "Sent", raw, flags);
        }

        std::string why;
        // Without a portal the save dialog could not be answered, so the reason is recorded and
        // the window is not started at all.
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }

        // Lives outside the callback because start_window is handed the callback and settle_seeded
        // reads the outcome afterwards. Empty means that seeding went well.
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            // The password comes first; if it cannot be stored, the database is left alone and the
            // message is kept.
            seeded = corvane_test::store_window_password(kAccount, me.password);
            if (!seeded.empty()) return;
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                velta::Account a = postfix->account_for(me, kAccount);
                a.display_name = "Robin Reader";
                a.created_at = 1765000000;
                if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
            });
        };
        auto env = corvane_test::FileDialogPortal::env();
        // Without a fixed zone the invitation's local time would depend on the machine that runs
        // the tests.
        env["TZ"] = "Europe/Paris";
        start_window("reader_extras_window_e2e", env, seed);
        settle_seeded(seeded);
    }
    // Hides the base class's function of the same name, so it has to call it. The window goes
    // first, while the portal it may still talk to is there.
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<ExtrasTag>::TearDownTestSuite();
        portal.reset();
    }

    // Builds a new helper on each call with a limit of 60 seconds. It dereferences `window`, so it
    // can be used only after the window has started.
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(60)); }
    // innerText follows what is rendered, so text that CSS hides is missing from it. The checks
    // that a text is absent rely on this as well as the failure messages.
    static std::string page_text() { return run("return document.body.innerText;").get<std::string>(); }
    // Opens the list row holding `subject` and waits for the body's `text`.
    static void open(const std::string& subject, const std::string& text) {
        // A failed ASSERT returns from this function alone. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE, or the test would go on with the wrong mail on screen.
        ASSERT_TRUE(steps().shown(subject)) << page_text() << window->log();
        ASSERT_TRUE(steps().act(corvane_test::kOpenRowScript, json::array({subject}))) << page_text();
        ASSERT_TRUE(steps().shown(text)) << page_text() << window->log();
    }
    // The inner text of the first element matching `selector`, or "" while there is none.
    static std::string text_of(const std::string& selector) {
        // The selector travels as an argument and is not pasted into the script, so its quotes
        // need no escaping. A missing element gives "", which lets callers poll with this
        // function.
        json t = run("const el = document.querySelector(arguments[0]); return el ? el.innerText : '';",
                     json::array({selector}));
        return t.is_string() ? t.get<std::string>() : std::string();
    }
    // A message in Olive's inbox whose raw text holds `needle`, once it arrived.
    static std::string olive_mail(const std::string& needle) {
        // Stays empty when the time runs out, and callers assert on that before they look inside.
        std::string found;
        corvane_test::wait_until(
            [&] {
                // Every round fetches Olive's messages again until one matches. The first match
                // wins, so `needle` must occur in one expected mail only, and it must stand in the
                // raw text unencoded and on one line.
                for (auto uid : dovecot->search_uids(olive, "INBOX")) {
                    std::string raw = postfix->fetch_raw(olive, uid);
                    if (raw.find(needle) != std::string::npos) {
                        found = raw;
                        return true;
                    }
                }
                return false;
            },
            kMailWait);
        return found;
    }
    // Clicks `label`, then answers how long it took until the back end logged the
    // call `command`: never less than the real delay, since the log is read after
    // the fact (none when the call did not come).
    static std::optional<std::chrono::milliseconds> click_then_call(const std::string& label,
                                                                     const std::string& command) {
        // Remembers where the log ended before the click, so an earlier call of the same command
        // is not taken for this one.
        const std::size_t from = window->log().size();
        const auto clicked = std::chrono::steady_clock::now();
        // The script runs once with no waiting, so the button must already be on the page.
        if (run(corvane_test::kClickScript, json::array({label})) != true) return std::nullopt;
        // Has to match the back end's log line to the letter, including the space before the
        // colon.
        const std::string line = "appel : " + command;
        if (!corvane_test::wait_until([&] { return window->log().find(line, from) != std::string::npos; }, kMailWait))
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    }
    static std::uint32_t my_uid(const std::string& message_id) {
        auto uids = dovecot->search_uids(me, "INBOX", "header message-id " + message_id);
        return uids.size() == 1 ? uids[0] : 0;
    }
};

// Each of the three parts acts through a button and then checks both ends: the mail that reached
// Olive, and what the page or the server shows afterwards.
TEST_F(ReaderExtrasWindowE2e, AnInvitationAReceiptAndAReactionGoToTheirSender) {
    // The invitation: the time here (16:00 in Paris), the organizer's own (10:00 in New York).
    ASSERT_NO_FATAL_FAILURE(open("Harbour board meeting", "Organized by Olive Organizer"));
    const std::string card_selector = "section[aria-label$='Harbour board meeting']";
    const std::string card = text_of(card_selector);
    // British English writes the day before the month and the 24-hour clock.
    EXPECT_NE(card.find("15 January at 16:00 – 17:00"), std::string::npos) << card;
    EXPECT_NE(card.find("for the organizer (New York)"), std::string::npos) << card;
    EXPECT_NE(card.find("10:00"), std::string::npos) << card;
    ASSERT_TRUE(steps().click("Accept")) << card;
    const std::string reply = olive_mail("method=REPLY");
    ASSERT_FALSE(reply.empty()) << postfix->maillog() << window->log();
    // The lower-case "method=" is the parameter in the part's Content-Type. The calendar's own
    // "METHOD:REPLY" sits inside the base64 and becomes visible only after decoding.
    const std::string ics = decoded_after(reply, "method=REPLY");
    EXPECT_NE(ics.find("METHOD:REPLY"), std::string::npos) << ics;
    EXPECT_NE(ics.find("PARTSTAT=ACCEPTED"), std::string::npos) << ics;
    EXPECT_NE(ics.find("board-2027@test.local"), std::string::npos) << ics;
    EXPECT_TRUE(steps().until([&] { return text_of(card_selector).find("You accepted.") != std::string::npos; }))
        << text_of(card_selector);

    // The receipt goes once the undo delay ran out, and the server keeps that it went.
    ASSERT_NO_FATAL_FAILURE(open("Signed lease", "The lease is signed"));
    const std::string prompt = "section[aria-label='Read receipt requested']";
    ASSERT_TRUE(steps().until([&] { return !text_of(prompt).empty(); })) << page_text();
    EXPECT_NE(text_of(prompt).find("The sender is asking for a read receipt."), std::string::npos) << text_of(prompt);
    EXPECT_EQ(text_of(prompt).find("to be sent to"), std::string::npos) << "the sender's own mailbox is not named";
    const auto receipt_after = click_then_call("Send receipt", "answer_read_receipt");
    ASSERT_TRUE(receipt_after.has_value()) << page_text() << window->log();
    // The measured time can be longer than the real delay but not shorter, so a lower bound is
    // sound here and an upper one would not be.
    EXPECT_GE(receipt_after->count(), 4900) << "the receipt waits out the undo delay";
    const std::string mdn = olive_mail("report-type=disposition-notification");
    ASSERT_FALSE(mdn.empty()) << postfix->maillog() << window->log();
    EXPECT_NE(mdn.find("Original-Message-ID: <lease@test.local>"), std::string::npos) << mdn;
    const std::uint32_t lease = my_uid("lease@test.local");
    ASSERT_NE(lease, 0u);
    // $MDNSent is the IMAP keyword that tells other mail programs a receipt has been dealt with,
    // so the user is not asked again elsewhere. It is set after the mail goes out, hence the
    // polling.
    EXPECT_TRUE(steps().until([&] { return dovecot->flags_of(me, "INBOX", lease).find("$MDNSent") != std::string::npos; }))
        << dovecot->flags_of(me, "INBOX", lease);

    // A reaction: the mail to Olive, and the summary as the user's own.
    ASSERT_NO_FATAL_FAILURE(open("Boat photos", "in the shared album"));
    ASSERT_TRUE(steps().click("React"));
    // The same four bytes must turn up in the button's label, in the decoded part of the mail and
    // in the summary under the message.
    ASSERT_TRUE(steps().click("React with \xF0\x9F\x91\x8D")) << page_text();
    const std::string reaction = olive_mail("Content-Disposition: reaction");
    ASSERT_FALSE(reaction.empty()) << postfix->maillog() << window->log();
    EXPECT_NE(decoded_after(reaction, "Content-Disposition: reaction").find("\xF0\x9F\x91\x8D"), std::string::npos)
        << reaction;
    EXPECT_NE(reaction.find("In-Reply-To: <photos@test.local>"), std::string::npos) << reaction;
    EXPECT_TRUE(steps().until([&] { return text_of("ul[aria-label=Reactions]").find("\xF0\x9F\x91\x8D You") != std::string::npos; }))
        << text_of("ul[aria-label=Reactions]");
}

TEST_F(ReaderExtrasWindowE2e, AttachmentsEnclosedMessagesAndADigestRead) {
    // Only the PDF is listed; saving it writes its bytes where the dialog said.
    ASSERT_NO_FATAL_FAILURE(open("Survey report", "The survey is attached."));
    // Waits for the PDF's button before the list is read, since an early look could find it empty.
    ASSERT_TRUE(steps().until([&] {
        return run("return !!document.querySelector('button[aria-label=\"Save report.pdf\"]');") == true;
    })) << page_text();
    // Collects every save button by the start of its label, so one for the logo or the calendar
    // would show up as an extra entry.
    json saves = run(R"(return [...document.querySelectorAll('button[aria-label^="Save "]')]
                       .map((b) => b.getAttribute('aria-label'));)");
    EXPECT_EQ(saves, json::array({"Save report.pdf"})) << "the inline image and the calendar file stay out";
    // Differs from the suggested name report.pdf, so a file found here proves that the dialog's
    // answer was used and not the default.
    const auto target = window->run_dir() / "chosen" / "survey-copy.pdf";
    std::filesystem::create_directories(target.parent_path());
    // Queued before the click, so that the answer is ready when the request arrives.
    portal->answer_next({target.string()});
    ASSERT_TRUE(steps().click("Save report.pdf"));
    const std::string want = pdf_bytes();
    // The file is written by another process. Waiting for the full 333 bytes keeps the comparison
    // below from reading a half-written file.
    EXPECT_TRUE(steps().until([&] {
        return std::filesystem::exists(target) && std::filesystem::file_size(target) == want.size();
    })) << window->log();
    EXPECT_EQ(corvane_test::read_file(target.string()), want);
    auto asked = portal->asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().method, "SaveFile");
    EXPECT_EQ(asked.back().title, "Save attachment");
    EXPECT_EQ(asked.back().current_name, "report.pdf");

    // Ten enclosed levels: the back end describes the first three (deeper ones are
    // plain attachments), and the view draws each of them once its fold is opened.
    ASSERT_NO_FATAL_FAILURE(open("Nested forwards", "The whole chain, as it came."));
    const char* count = "return document.querySelectorAll('[data-enclosed]').length;";
    // Each round opens one fold, as an inner one may appear only after its outer one is open. The
    // wait ends when three levels are drawn and a further click finds no button; if that click
    // does hit one, the loop goes round again.
    EXPECT_TRUE(steps().until([&] {
        (void)run(corvane_test::kClickScript, json::array({"Show forwarded message"}));
        return run(count) == 3 && run(corvane_test::kClickScript, json::array({"Show forwarded message"})) == false;
    })) << run(count).dump() << page_text();
    const std::string chain = page_text();
    EXPECT_NE(chain.find("Level 1 body."), std::string::npos) << chain;
    EXPECT_NE(chain.find("Level 3 body."), std::string::npos) << chain;
    // Level 4 exists in the mail but lies beyond the described depth, so its text must not reach
    // the page.
    EXPECT_EQ(chain.find("Level 4 body."), std::string::npos) << chain;

    // The digest: its contents and each entry.
    ASSERT_NO_FATAL_FAILURE(open("Harbour Digest", "The slipway is closed until Friday."));
    const std::string contents = text_of("nav[aria-label=Contents]");
    EXPECT_NE(contents.find("Digest: 2 messages"), std::string::npos) << contents;
    EXPECT_NE(contents.find("1. Slipway closed"), std::string::npos) << contents;
    EXPECT_NE(contents.find("2. Crane hire"), std::string::npos) << contents;
    // One foldable block for each entry. A third would mean that the preamble or the closing line
    // was taken for a message.
    EXPECT_EQ(run("return document.querySelectorAll('[data-digest] details[id]').length;"), 2);
    EXPECT_NE(page_text().find("Who has the number of the crane company?"), std::string::npos);
    EXPECT_TRUE(run("return !!document.querySelector('button[aria-label=\"Reply to \u201cCrane hire\u201d\"]');") == true);
}

TEST_F(ReaderExtrasWindowE2e, TheConversationReadsAsBubblesAndTheInlineReplyGoesOut) {
    ASSERT_NO_FATAL_FAILURE(open("Tide schedule", "Tide note 20."));
    ASSERT_TRUE(steps().until([&] {
        return run("return !!document.querySelector('section[aria-label=\"Conversation, 20 messages\"]');") == true;
    })) << page_text() << window->log();
    const char* positions = "return [...document.querySelectorAll('[data-conversation] li[aria-posinset]')]"
                            ".map((li) => Number(li.getAttribute('aria-posinset')));";
    // The first three and the last three stay visible. That leaves 4 to 17, the 14 messages that
    // the single fold below announces.
    EXPECT_TRUE(steps().until([&] { return run(positions) == json::array({1, 2, 3, 18, 19, 20}); }))
        << run(positions).dump();
    json folds = run("return [...document.querySelectorAll('[data-conversation] button')]"
                     ".filter((b) => (b.getAttribute('aria-label') || '').startsWith('Show ')).map((b) => b.innerText);");
    EXPECT_EQ(folds, json::array({"14 collapsed messages"}));
    // The label of the current message, or "" while there is none. Comparing rfind(text, 0) with 0
    // asks whether the label starts with `text`.
    const char* current = "const a = document.querySelector('[data-conversation] article[aria-current=true]');"
                          "return a ? a.getAttribute('aria-label') : '';";
    EXPECT_EQ(run(current).get<std::string>().rfind("Message 20 of 20, from Olive Organizer", 0), 0u)
        << run(current).dump();

    // The unread third opens on its own, loads and becomes read on the server.
    const std::string third = "[data-conversation] [role=group][aria-label^='Message 3 of 20']";
    // Nothing is clicked here: the body has to appear because the message was unread.
    EXPECT_TRUE(steps().until([&] { return text_of(third).find("Tide note 3.") != std::string::npos; }))
        << text_of(third);
    const std::uint32_t uid3 = my_uid("tide-3@test.local");
    ASSERT_NE(uid3, 0u);
    EXPECT_TRUE(steps().until([&] { return dovecot->flags_of(me, "INBOX", uid3).find("\\Seen") != std::string::npos; }))
        << dovecot->flags_of(me, "INBOX", uid3);
    // A closed one loads when opened: its body replaces the snippet.
    const std::string bubble18 = "[data-conversation] [role=group][aria-label^='Message 18 of 20']";
    // Message 18 is outside the fold but still closed, so one click on its first button is enough
    // to open it.
    ASSERT_TRUE(steps().act("const g = document.querySelector(arguments[0]); const b = g && g.querySelector('button');"
                            "if (!b) return false; b.click(); return true;",
                            json::array({bubble18})));
    // The snippet may hold the same words as this short body, so the text alone would prove
    // little. The button must report the expanded state as well.
    EXPECT_TRUE(steps().until([&] {
        return run("const g = document.querySelector(arguments[0]);"
                   "return !!g && !!g.querySelector('button[aria-expanded=true]') && g.innerText.includes('Tide note 18.');",
                   json::array({bubble18})) == true;
    })) << text_of(bubble18);

    // p and n step through the conversation.
    const char* key = "document.body.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true }));";
    // The event is sent to the body and bubbles, so listeners on the document or the window
    // receive it too. p goes from 20 to 19 and n goes back; ending on 20 matters, since the reply
    // below must answer that message.
    run(key, json::array({"p"}));
    EXPECT_TRUE(steps().until([&] { return run(current).get<std::string>().rfind("Message 19 of 20", 0) == 0; }))
        << run(current).dump();
    ASSERT_TRUE(steps().shown("Tide note 19."));
    run(key, json::array({"n"}));
    ASSERT_TRUE(steps().until([&] { return run(current).get<std::string>().rfind("Message 20 of 20", 0) == 0; }))
        << run(current).dump();

    // The inline reply: a draft in Drafts while typing, then sent after the undo delay.
    ASSERT_TRUE(steps().click("Reply to Olive Organizer\xE2\x80\xA6")) << page_text();
    const std::string area = "textarea[aria-describedby=reponse-statut]";
    // null means that the box is closed and "" that it is open but empty. The two look alike on
    // the page, so the failure messages print this value.
    const char* box = "const a = document.querySelector('textarea[aria-describedby=reponse-statut]');"
                      "return a ? a.value : null;";
    ASSERT_TRUE(steps().type(area, "I can bring the tide tables."));
    // Typing that lands as the box opens was once not taken (seen once in some
    // twenty runs, the box then empty or closed, nothing saved); it is typed
    // again then. Text the box holds but does not save still fails below.
    if (!corvane_test::wait_until([&] { return !text_of("#reponse-statut").empty(); }, std::chrono::seconds(10))) {
        // Leaves a trace in the output, so that a run that needed the second attempt can be told
        // from one that did not.
        std::cerr << "the typed reply was not taken (box: " << run(box).dump() << "); typing again\n";
        (void)run(corvane_test::kClickScript, json::array({"Reply to Olive Organizer\xE2\x80\xA6"}));
        ASSERT_TRUE(steps().type(area, "I can bring the tide tables."));
    }
    // The full text is compared because the draft must have reached the server before Drafts is
    // counted.
    ASSERT_TRUE(steps().until([&] { return text_of("#reponse-statut") == "Draft saved, on the server too"; }))
        << text_of("#reponse-statut") << "\n"
        << run(box).dump() << "\n"
        << page_text() << window->log();
    // Exactly one: saving again while typing must replace the draft and not add another.
    EXPECT_EQ(postfix->wait_for_messages(me, 1, "Drafts").size(), 1u);
    const auto reply_after = click_then_call("Send", "send_email");
    ASSERT_TRUE(reply_after.has_value()) << page_text() << window->log();
    EXPECT_GE(reply_after->count(), 4900) << "the reply waits out the undo delay";
    const std::string sent = olive_mail("I can bring the tide tables.");
    ASSERT_FALSE(sent.empty()) << page_text() << postfix->maillog() << window->log();
    // Ties the reply to the last message, the current one after the n key.
    EXPECT_NE(sent.find("In-Reply-To: <tide-20@test.local>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Subject: Re: Tide schedule"), std::string::npos) << sent;
    EXPECT_TRUE(steps().until([&] { return dovecot->search_uids(me, "Drafts").empty(); }))
        << "the draft leaves Drafts once the reply went";
}

// A folded row's header says what it does inside its own box, after the
// pointer rests on it: the window's tooltip, drawn under the pointer, covered
// the next row.
TEST_F(ReaderExtrasWindowE2e, AFoldedRowsHeaderTellsWhatItDoesWithoutCoveringTheNextRow) {
    // The helper names what real pointer input lacks on this machine; an empty answer means that
    // it can be used. Otherwise the test is skipped, not failed.
    if (const std::string missing = corvane_test::x_input_missing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(open("Tide schedule", "Tide note 20."));
    // The total is left out of the label, so the selector also matches if the reply sent by an
    // earlier test has joined the conversation.
    const std::string header = "[data-conversation] [role=group][aria-label^='Message 1 of '] > button[aria-expanded=false]";
    json at;
    ASSERT_TRUE(steps().until([&] {
        // Adds the window's place on the screen to the header's place in the page. With the window
        // at x = 100 and a header 600 wide starting at 300, the pointer goes to 100 + 300 + 200 =
        // 600. The script gives null until the header exists.
        at = run(R"(
          const h = document.querySelector(arguments[0]);
          if (!h) return null;
          const r = h.getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width / 3), Math.round(window.screenY + r.top + r.height / 2)];)",
                 json::array({header}));
        return at.is_array();
    })) << page_text();
    // The real pointer has to move: an event sent by script sets off neither CSS hover nor the
    // window's own tooltip.
    ASSERT_TRUE(corvane_test::x_move(*window, at[0], at[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a person's rest, in which a tooltip comes up
    // Everything is measured in one script run, so the positions share one scroll state. If an
    // element is missing, the answer is an array of three flags (header, tip, next row), and the
    // is_object check then prints which one.
    const json tip = run(R"(
      const h = document.querySelector(arguments[0]);
      const t = h && h.querySelector('[data-tip]');
      // The next row: the next message or the fold of the ones between.
      const n = h && h.closest('li') && h.closest('li').nextElementSibling;
      if (!t || !n) return [!!h, !!t, !!n];
      const r = t.getBoundingClientRect(), hr = h.getBoundingClientRect();
      return { text: t.innerText, opacity: Number(getComputedStyle(t).opacity), top: r.top, bottom: r.bottom,
               headerTop: hr.top, headerBottom: hr.bottom, next: n.getBoundingClientRect().top, title: h.getAttribute('title') };)",
                         json::array({header}));
    ASSERT_TRUE(tip.is_object()) << tip.dump();
    EXPECT_EQ(tip["text"], "Expand message") << tip.dump();
    // Full opacity, so the tip must have finished fading in during the rest above and not merely
    // be present in the page.
    EXPECT_EQ(tip["opacity"], 1) << tip.dump();
    EXPECT_GE(tip["top"].get<double>(), tip["headerTop"].get<double>()) << tip.dump();
    EXPECT_LE(tip["bottom"].get<double>(), tip["headerBottom"].get<double>()) << tip.dump();
    // Checked apart from the header's own edge, because covering the next row is the very thing
    // that must not happen.
    EXPECT_LE(tip["bottom"].get<double>(), tip["next"].get<double>()) << tip.dump();
    // No window tooltip: the header has no title for one.
    EXPECT_TRUE(tip["title"].is_null()) << tip.dump();
    // Taken while the pointer still rests on the header, or the tip would not be in the picture.
    corvane_test::screenshot_in_both_themes(*window, "folded-row-tip");
    // Moves the pointer to the screen's corner, so that no hover is left on the page for whatever
    // runs next.
    ASSERT_TRUE(corvane_test::x_move(*window, 1, 1));
}

}  // namespace
}  // namespace reader_extras_window_e2e
