// The bridge's message methods against a real Dovecot: "email" hands over safe
// HTML with its inline image embedded and no content or receipt left, and
// "attachment" loads the message once per attachment and serves its pieces
// at 65,536 and 65,537 bytes; the folder listing answers with its counts.
#include <gtest/gtest.h>

#include "../email/dovecot_harness.h"
#include "bridge/bridged_html.h"
#include "commands/bridge/method_bodies.h"
#include "core/base64.h"
#include "json/parse.h"
#include "json/writer.h"

namespace velta::commands::bridge_methods {
namespace {

using testing::DovecotMailHarness;

// Builds a multipart/related mail with one sample of each thing the HTML cleaning has to handle:
// an event attribute, an image referring to the enclosed part by its Content-ID, a remote image
// with an unquoted address, and a script element that is never closed. The header also asks for a
// read receipt.
std::string html_mail(const std::string& to) {
    return "From: Ann <ann@example.test>\r\nTo: " + to +
           "\r\nSubject: news\r\nMessage-ID: <news@test>\r\nDisposition-Notification-To: ann@example.test\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
           "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p onclick=\"x()\">Bonjour</p><img src=\"cid:logo@test\"><img src=https://t/track.gif>"
           "<script>alert(1)\r\n"
           "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@test>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "iVBORw0K\r\n--r--\r\n";
}

// Builds a mail with two attachments on either side of the piece size: index 0 fills one piece of
// 65,536 bytes exactly, index 1 needs a second piece for its last byte.
std::string sized_attachments_mail(const std::string& to) {
    std::string exact(65536, 'a'), over(65537, 'b');
    const auto* e = reinterpret_cast<const std::uint8_t*>(exact.data());
    const auto* o = reinterpret_cast<const std::uint8_t*>(over.data());
    auto wrapped = [](std::string b64) {
        std::string out;
        // Base64 in mail bodies is limited to 76 characters a line, so the 87,384 characters of
        // the first attachment become 1,150 lines. Each line ends in CRLF, which also puts the
        // next boundary at the start of a line.
        for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
        return out;
    };
    return "From: ann@example.test\r\nTo: " + to +
           "\r\nSubject: sizes\r\nMessage-ID: <sizes@test>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"exact.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           wrapped(base64_encode(std::span(e, exact.size()))) +
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"over.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           wrapped(base64_encode(std::span(o, over.size()))) + "--b--\r\n";
}

// One mail account on the test server plus the attachment cache that the method bodies share
// between calls, so a test can look into the cache after a piece was served.
struct BridgeDovecot : DovecotMailHarness {
    bridge::BridgeMessageCache cache;
    BridgeDovecot() : DovecotMailHarness("bridge") {}

    std::uint32_t save(const std::string& raw) {
        peer.save(user, "INBOX", raw);
        // Takes the last UID listed. The tests here save a single message each, so this is the one
        // just stored.
        return peer.search_uids(user, "INBOX").back();
    }
    json::Value call(Task<BridgeReply> (*body)(MethodCall), const std::string& params) {
        // The parameters are dereferenced without a check, so callers must pass valid JSON. The
        // signals stay empty because the methods called here are reads.
        BridgeReply reply = run(body(MethodCall{env, *json::parse(params), &cache, {}}));
        // An error becomes a JSON string, "code: message". Tests therefore assert is_object() or
        // is_array() first, and the printed text shows the reason when that fails.
        if (auto* e = std::get_if<BridgeError>(&reply)) return json::Value(e->code + ": " + e->message);
        return std::get<json::Value>(reply);
    }
};

TEST(BridgeMethodsDovecot, EmailHandsOverSafeHtmlWithoutContentsOrReceipt) {
    BridgeDovecot h;
    const auto uid = h.save(html_mail(h.user.name));
    auto m = h.call(&bridge_email, R"({"accountId":"acc","folder":"INBOX","uid":)" + std::to_string(uid) + "}");
    ASSERT_TRUE(m.is_object()) << json::to_text(m);
    const auto& o = m.as_object();
    const std::string html = o.find("bodyHtml")->as_string();
    EXPECT_TRUE(html.starts_with(bridge::kBridgeCspElement)) << html;
    // The cid: reference is replaced by the bytes of the enclosed part, so the image needs no
    // further request.
    EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0K\""), std::string::npos) << html;
    // The remote address survives under another attribute name, which a browser does not load by
    // itself.
    EXPECT_NE(html.find("data-blocked-src=\"https://t/track.gif\""), std::string::npos) << html;
    EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    // The mail did ask for a receipt. The answer hides the address and reports the receipt as
    // already sent, so a client has nothing left to offer.
    EXPECT_TRUE(o.find("receiptTo")->is_null());
    EXPECT_TRUE(o.find("mdnSent")->as_bool());
    for (const auto& a : o.find("attachments")->as_array()) EXPECT_TRUE(a.as_object().find("contentBase64")->is_null());
}

// Every attachment object names its enclosed message, null when there is
// none, at every depth.
TEST(BridgeMethodsDovecot, EveryAttachmentCarriesItsMessageMember) {
    BridgeDovecot h;
    // The enclosed message has an attachment of its own, which gives the test a second level to
    // check.
    const std::string enclosed =
        "From: Bob <bob@example.test>\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
        "--i\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"inner.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--i--\r\n";
    const auto uid = h.save("From: ann@example.test\r\nTo: " + h.user.name +
                            "\r\nSubject: fwd\r\nMessage-ID: <fwd@test>\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
                            "--o\r\nContent-Type: text/plain\r\n\r\nsee both\r\n"
                            "--o\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"a.csv\"\r\n\r\n"
                            "x,y\r\n"
                            "--o\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" +
                            enclosed + "--o--\r\n");
    auto m = h.call(&bridge_email, R"({"accountId":"acc","folder":"INBOX","uid":)" + std::to_string(uid) + "}");
    ASSERT_TRUE(m.is_object()) << json::to_text(m);
    const auto& outer = m.find("attachments")->as_array();
    // The text/plain part is the body and does not count; the list holds the CSV file and the
    // enclosed message.
    ASSERT_EQ(outer.size(), 2u) << json::to_text(m);
    // A missing member gives a null pointer, a member set to null gives a value. Checking the
    // pointer first keeps the two apart and protects the dereference on the next line.
    ASSERT_NE(outer[0].find("message"), nullptr) << json::to_text(outer[0]);
    EXPECT_TRUE(outer[0].find("message")->is_null());
    const json::Value* inner = outer[1].find("message");
    ASSERT_TRUE(inner && inner->is_object()) << json::to_text(outer[1]);
    const auto& inner_list = inner->find("attachments")->as_array();
    ASSERT_EQ(inner_list.size(), 1u) << json::to_text(*inner);
    ASSERT_NE(inner_list[0].find("message"), nullptr) << json::to_text(inner_list[0]);
    EXPECT_TRUE(inner_list[0].find("message")->is_null());
    EXPECT_TRUE(inner_list[0].find("contentBase64")->is_null());
}

TEST(BridgeMethodsDovecot, AttachmentPiecesAtTheirBoundaries) {
    BridgeDovecot h;
    const auto uid = h.save(sized_attachments_mail(h.user.name));
    // The object is left open on purpose; piece() adds the index, the offset and the closing
    // brace.
    const std::string base = R"({"accountId":"acc","folder":"INBOX","uid":)" + std::to_string(uid);
    auto piece = [&](int index, std::uint32_t offset) {
        return h.call(&bridge_attachment, base + ",\"index\":" + std::to_string(index) + ",\"offset\":" +
                                              std::to_string(offset) + "}");
    };
    // Returns a copy of the member and dereferences find() directly, so the member has to exist.
    auto field = [](const json::Value& v, const char* k) { return *v.as_object().find(k); };

    auto exact = piece(0, 0);
    ASSERT_TRUE(exact.is_object()) << json::to_text(exact);
    // A size that is no unsigned integer falls back to 0 and fails the comparison instead of
    // dereferencing an empty result.
    EXPECT_EQ(field(exact, "size").if_uint() ? *field(exact, "size").if_uint() : 0u, 65536u);
    EXPECT_TRUE(field(exact, "done").as_bool());
    // The only piece was also the last one, so the cache must not keep the attachment.
    EXPECT_FALSE(h.cache.slot);

    auto first = piece(1, 0);
    ASSERT_TRUE(first.is_object()) << json::to_text(first);
    EXPECT_FALSE(field(first, "done").as_bool());
    // Offset 65,536 of 65,537 bytes leaves one byte, the letter b, and its base64 form is "Yg==".
    auto last = piece(1, 65536);
    EXPECT_EQ(field(last, "data").as_string(), "Yg==");
    EXPECT_TRUE(field(last, "done").as_bool());

    // Another index that the list lacks, with no name: not found, in the UI language.
    EXPECT_EQ(json::to_text(piece(5, 0)), R"("failed: attachment not found")");
}

TEST(BridgeMethodsDovecot, FoldersListsTheServersFolders) {
    BridgeDovecot h;
    // The one message saved here is never opened, which is where the unread count of 1 below comes
    // from.
    h.save(html_mail(h.user.name));
    auto folders = h.call(&bridge_folders, R"({"accountId":"acc"})");
    ASSERT_TRUE(folders.is_array()) << json::to_text(folders);
    bool inbox = false;
    for (const auto& f : folders.as_array()) {
        const auto& o = f.as_object();
        if (o.find("name")->as_string() != "INBOX") continue;
        inbox = true;
        EXPECT_EQ(*o.find("unread")->if_uint(), 1u);
        EXPECT_EQ(o.find("role")->as_string(), "inbox");
    }
    // Without this flag the loop would pass on a listing that has no INBOX at all.
    EXPECT_TRUE(inbox) << json::to_text(folders);
}

}  // namespace
}  // namespace velta::commands::bridge_methods
