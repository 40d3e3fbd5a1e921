// Notice previews read from the shared Dovecot on the watcher's road: plain,
// HTML and base64 bodies come back as plain text, the server copies stay
// unread, a refused sign-in leaves the subjects alone.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/imap/logout.h"
#include "mail/tls/trust_anchors.h"
#include "mail/watch/notice_snippets.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

using test::DovecotPeer;

// Each extra header must bring its own CRLF, because the blank line that ends the headers follows
// directly. The subject also becomes the left part of the Message-ID, so it should be a single
// word and differ between messages.
std::string message(const std::string& subject, const std::string& content_type, const std::string& body,
                    const std::string& extra_headers = {}) {
    return "From: Ann <ann@test.local>\r\nTo: me@test.local\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@test.local>\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: " +
           content_type + "\r\n" + extra_headers + "\r\n" + body;
}

struct SnippetClient {
    DovecotPeer& peer = DovecotPeer::shared();
    test::DovecotUser user = peer.new_user("snippets");
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    Account account;

    SnippetClient() {
        set_ui_language(UiLanguage::English);
        // The context points at this object's own clock, so a copied or moved client would keep
        // pointing at the old one.
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        account.id = "acc";
        account.email = user.name;
        account.imap_host = "localhost";
        account.imap_port = peer.imaps_port();
        account.imap_security = Security::Ssl;
    }
    // As the watcher does: fill, then log out and close whatever the slot holds.
    void fill(std::vector<EmailSummary>& list, const std::string& password) {
        auto secret = LoginSecret::password(password);
        SessionSlot slot;
        loop.run(fetch_notice_snippets(ctx, account, secret, list, slot));
        // The slot may be empty after a refused sign-in, or hold a session that has since broken.
        // LOGOUT needs a usable session, but closing is due for whichever session is there.
        if (slot && slot->usable()) loop.run(imap::imap_logout(*slot));
        if (slot) slot->close();
    }
    // Builds the list from the UIDs really in INBOX, with invented subjects and no snippets. A
    // subject or snippet that changes later can then only come from the fill.
    std::vector<EmailSummary> new_mail() {
        std::vector<EmailSummary> list;
        for (std::uint32_t uid : peer.search_uids(user, "INBOX")) {
            EmailSummary s;
            s.uid = uid;
            s.folder = "INBOX";
            s.subject = "subject " + std::to_string(uid);
            list.push_back(s);
        }
        return list;
    }
};

TEST(NoticeSnippetsDovecot, PreviewsArePlainTextAndTheMailStaysUnread) {
    SnippetClient c;
    // One word without a blank, so the cut cannot depend on finding a word boundary.
    const std::string long_word(400, 'x');
    c.peer.save(c.user, "INBOX", message("plain", "text/plain; charset=utf-8", "See you at  noon.\r\nAnn\r\n"));
    c.peer.save(c.user, "INBOX",
                message("html", "text/html; charset=utf-8",
                        "<p>Meet <b>&lt;here&gt;</b></p><script>alert(1)</script>\r\n"));
    // The length 15 counts bytes, not characters: "Caf" is 3, the accented letter takes 2 in
    // UTF-8, and " tomorrow?" is 10.
    c.peer.save(c.user, "INBOX",
                message("encoded", "text/plain; charset=utf-8",
                        base64_encode({reinterpret_cast<const std::uint8_t*>("Caf\xC3\xA9 tomorrow?"), 15}) + "\r\n",
                        "Content-Transfer-Encoding: base64\r\n"));
    c.peer.save(c.user, "INBOX", message("long", "text/plain", long_word + "\r\n"));
    auto list = c.new_mail();
    ASSERT_EQ(list.size(), 4u);

    c.fill(list, c.user.password);
    // The double blank and the line break each became one blank, and the trailing line break is
    // gone.
    EXPECT_EQ(list[0].snippet, "See you at noon. Ann");
    // Tags and scripts gone, entities read as the characters they stand for.
    EXPECT_EQ(list[1].snippet, "Meet <here>");
    EXPECT_EQ(list[2].snippet, "Café tomorrow?");
    ASSERT_TRUE(list[3].snippet);
    EXPECT_LE(list[3].snippet->size(), 180u) << "the preview is cut, not the whole part";
    EXPECT_EQ(list[0].subject, "subject " + std::to_string(list[0].uid)) << "only the snippet is copied";
    // The flags are asked of the server, not of the list, because an IMAP body fetch without PEEK
    // in a folder opened for writing would set \Seen there.
    for (const auto& s : list)
        EXPECT_EQ(c.peer.flags_of(c.user, "INBOX", s.uid).find("\\Seen"), std::string::npos) << s.uid;
}

TEST(NoticeSnippetsDovecot, RefusedSignInAndUnknownUidsLeaveTheSubjects) {
    SnippetClient c;
    c.peer.save(c.user, "INBOX", message("plain", "text/plain", "Body\r\n"));
    auto list = c.new_mail();
    ASSERT_EQ(list.size(), 1u);

    // Each attempt works on its own copy, so a preview from one cannot hide a failure of the
    // other.
    auto refused = list;
    c.fill(refused, "wrong");
    EXPECT_FALSE(refused[0].snippet);

    auto unknown = list;
    // The new user's INBOX holds one message, so this UID does not exist. IMAP skips unknown UIDs
    // in a UID FETCH without an error, so the sign-in and the fetch can succeed and still bring no
    // preview.
    unknown[0].uid += 50;
    c.fill(unknown, c.user.password);
    EXPECT_FALSE(unknown[0].snippet);
}

TEST(NoticeSnippetsDovecot, AnEmptyListStillOpensAndExaminesInbox) {
    SnippetClient c;
    auto secret = LoginSecret::password(c.user.password);
    SessionSlot slot;
    // Calls the fetch directly with no UIDs, since the fill would not ask at all for an empty
    // list. The answer is empty but successful, and the session opened for it is left in the
    // caller's slot.
    auto answer = c.loop.run(notice_snippets_imap_fetch(slot, c.ctx, c.account, secret, {}));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_TRUE(answer->empty());
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->usable());
    // The fetch leaves the session open for further use, so ending it is up to the caller: first
    // LOGOUT, then the close.
    c.loop.run(imap::imap_logout(*slot));
    slot->close();
}

}  // namespace
}  // namespace velta::mail
